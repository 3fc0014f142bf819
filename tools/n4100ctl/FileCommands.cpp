/*
 * Runs the file commands new, show, diff and check, which work on configuration files with no
 * device attached. RunFileCommand sends args to one handler by its name. Each handler parses its
 * own arguments and loads files through LoadOrReport. Results go to the shared Out stream and
 * failures to Err, and both are flushed once the handler returns. Each returns a TExitStatus:
 * ExitUsage for bad arguments, ExitFileError for a file that cannot be loaded or saved, and
 * ExitDeviceFailure when diff finds differences or check rejects the codes.
 */
#include "tools/n4100ctl/FileCommands.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"
#include "tools/n4100ctl/ConfigReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>


namespace {

// Function-local statics created on first use; the output is buffered until RunFileCommand or
// Usage flushes it.
QTextStream &Out() {
    static QTextStream out(stdout);
    return out;
}

QTextStream &Err() {
    static QTextStream err(stderr);
    return err;
}

// Flushes at once so the reason appears even if the caller exits before RunFileCommand's flush.
int Usage(const QString &text) {
    Err() << "n4100ctl: " << text << '\n';
    Err().flush();
    return ExitUsage;
}

// Loads a configuration file as the window's open does without a device
// attached, reporting a failure with the system's messages.
bool LoadOrReport(TConfigImage &image, const QString &path) {
    // Filled by LoadConfigFile with the system error code, which FileFailureText puts into the
    // generic message.
    int error = 0;
    switch (LoadConfigFile(image, path, &error)) {
    case TLoadResult::Ok:
        return true;
    case TLoadResult::WrongMarker:
        Err() << path << ": " << Message(32) << '\n';
        break;
    case TLoadResult::OtherModel:
        Err() << path << ": " << Message(33) << '\n';
        break;
    case TLoadResult::Unreadable:
        break;
    }
    // Every failure ends with this generic text; WrongMarker and OtherModel print their own
    // message on the line before it.
    Err() << path << ": " << FileFailureText(10, path, error) << '\n';
    Err().flush();
    return false;
}

int New(const QStringList &args) {
    QString model, output;
    for (int i = 1; i < args.size(); ++i) {
        // --model is uppercased, so "vkd" is accepted. An option given as the last word has no
        // value, so it falls through to "unexpected argument".
        if (args[i] == "--model" && i + 1 < args.size())
            model = args[++i].toUpper();
        else if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else
            return Usage("new: unexpected argument " + args[i]);
    }
    if ((model != "VD" && model != "VKD") || output.isEmpty())
        return Usage("usage: n4100ctl new --model VD|VKD -o FILE");
    TConfigImage image;
    const int code = model == "VKD" ? DeviceTypeVKD : DeviceTypeVD;
    // Both callbacks answer at once, the first with true and the second with the chosen type code,
    // so nothing is asked on the terminal.
    CreateConfiguration(image, [] { return true; }, [code] { return code; });
    int error = 0;
    if (SaveConfigFile(image, output, &error) != TSaveResult::Ok) {
        Err() << output << ": " << FileFailureText(21, output, error) << '\n';
        return ExitFileError;
    }
    return ExitOk;
}

int Show(const QStringList &args) {
    QString path;
    bool json = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--json")
            json = true;
        else if (path.isEmpty() && !args[i].startsWith("--"))
            path = args[i];
        else
            return Usage("show: unexpected argument " + args[i]);
    }
    if (path.isEmpty())
        return Usage("usage: n4100ctl show FILE [--json]");
    TConfigImage image;
    if (!LoadOrReport(image, path))
        return ExitFileError;
    const auto lines = DescribeConfiguration(image);
    if (json) {
        // QJsonObject keeps its keys sorted and replaces a repeated key, so the JSON order can
        // differ from the text order.
        QJsonObject object;
        for (const auto &line : lines)
            object.insert(line.Key, line.Value);
        Out() << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else {
        for (const auto &line : lines)
            Out() << line.Label << ": " << line.Value << '\n';
    }
    return ExitOk;
}

int Diff(const QStringList &args) {
    if (args.size() != 3)
        return Usage("usage: n4100ctl diff FILE1 FILE2");
    TConfigImage first, second;
    // The second file is not loaded if the first fails, so at most one failure is reported.
    if (!LoadOrReport(first, args[1]) || !LoadOrReport(second, args[2]))
        return ExitFileError;
    const QStringList differences = FieldDifferences(first, second);
    for (const QString &line : differences)
        Out() << line << '\n';
    // Follows diff's convention: 0 when the files agree field for field, 1 when any field differs.
    return differences.isEmpty() ? ExitOk : ExitDeviceFailure;
}

int Check(const QStringList &args) {
    if (args.size() != 2)
        return Usage("usage: n4100ctl check FILE");
    TConfigImage image;
    if (!LoadOrReport(image, args[1]))
        return ExitFileError;
    // Codes are numbered 1..CodeCount in the image and stored 0-based here.
    std::array<QString, CodeCount> texts;
    for (int k = 1; k <= CodeCount; ++k)
        texts[k - 1] = CodeToText(image.Code(k));
    const TCheckCodesResult result = CheckCodes(texts);
    if (result.Result == CheckCodesOk)
        return ExitOk;
    Out() << CheckCodesMessage(result, TCheckCodesEnding::SaveToFile) << '\n';
    return ExitDeviceFailure;
}

} // namespace

bool IsFileCommand(const QString &name) {
    return name == "new" || name == "show" || name == "diff" || name == "check";
}

int RunFileCommand(const QStringList &args) {
    const QString &name = args.value(0);
    // An unknown name returns ExitUsage with nothing printed; callers check IsFileCommand first.
    int status = ExitUsage;
    if (name == "new")
        status = New(args);
    else if (name == "show")
        status = Show(args);
    else if (name == "diff")
        status = Diff(args);
    else if (name == "check")
        status = Check(args);
    Out().flush();
    Err().flush();
    return status;
}
