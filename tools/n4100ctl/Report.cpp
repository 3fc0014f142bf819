/*
 * Writes an HTML report of either one configuration file or a backup folder described by its
 * site.json. RunReport parses the arguments and picks the kind by whether INPUT is a directory. It
 * then builds the page with ConfigHtmlReport for a file, or with SiteReport and SiteHtmlReport for
 * a folder. The page is written through QSaveFile. Messages go to stderr and are chosen by the
 * working language, through Text for fixed strings and Message for shared texts.
 */
#include "tools/n4100ctl/Report.h"

#include "config/ConfigFile.h"
#include "config/ConfigHtmlReport.h"
#include "config/TextTables.h"
#include "tools/n4100ctl/CtlOptions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <deque>

namespace {

void Err(const QString &line)
{
    std::fprintf(stderr, "n4100ctl: %s\n", qPrintable(line));
}

QString Text(const char *ru, const char *en)
{
    // Both literals are UTF-8, so the Russian text survives the conversion.
    return QString::fromUtf8(WorkingLanguage() == TLanguage::Russian ? ru : en);
}

int Usage(const QString &why)
{
    Err(why);
    std::fprintf(stderr, "usage: n4100ctl report INPUT -o FILE.html [--hide-codes]\n");
    return ExitUsage;
}

// Loads a configuration file; the reason when it cannot be used.
QString Load(TConfigImage &image, const QString &path)
{
    switch (LoadConfigFile(image, path)) {
    case TLoadResult::Ok:
        return QString();
    case TLoadResult::WrongMarker:
        return Message(32);
    case TLoadResult::OtherModel:
        return Message(33);
    case TLoadResult::Unreadable:
        break;
    }
    return Message(10);
}

// Numbers go through double, so a manifest address or version of 245 reads "245"; booleans, null,
// arrays, objects and missing keys all give an empty string.
QString JsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    return QString();
}

// The site of a backup folder. Devices whose file is missing, unreadable or
// no longer what the manifest's checksum says are listed without a section,
// with the reason added to their result.
int SiteReport(const QString &folder, const THtmlReportOptions &options, QString &html)
{
    // Returns ExitFileError only when site.json cannot be read or lacks a devices array; problems
    // with single devices are written into the report and do not change the status.
    const QDir dir(folder);
    QFile manifestFile(dir.filePath(QStringLiteral("site.json")));
    if (!manifestFile.open(QIODevice::ReadOnly)) {
        Err(manifestFile.fileName() + QStringLiteral(": ") + Message(10));
        return ExitFileError;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifestFile.readAll(), &parseError);
    // A JSON syntax error also ends here, since fromJson then returns a null document that is not
    // an object.
    if (!document.isObject() || !document.object().value(QStringLiteral("devices")).isArray()) {
        Err(manifestFile.fileName() + QStringLiteral(": ")
            + Text("это не описание объекта (нет списка devices)", "not a site manifest (no devices list)"));
        return ExitFileError;
    }
    const QJsonObject manifest = document.object();
    TSiteReportHeader header;
    // The folder's last path component, or the string as given when that is empty, as for
    // "backup/", whose fileName() is "".
    header.Folder = QFileInfo(folder).fileName().isEmpty() ? folder : QFileInfo(folder).fileName();
    // Joined with a space and trimmed, so a manifest without a version shows only the program
    // name.
    header.Program = (JsonText(manifest.value(QStringLiteral("program"))) + QLatin1Char(' ')
                      + JsonText(manifest.value(QStringLiteral("version")))).trimmed();
    header.Started = JsonText(manifest.value(QStringLiteral("started")));

    // A deque keeps every element in place when another is added at its end; device.Image points
    // into it, and a vector could move the elements on growth.
    std::deque<TConfigImage> images; // stable addresses for the devices
    std::vector<TSiteReportDevice> devices;
    for (const QJsonValue &entry : manifest.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject object = entry.toObject();
        TSiteReportDevice device;
        device.Line = JsonText(object.value(QStringLiteral("line")));
        // A missing or non-numeric address reads as 0.
        device.Address = object.value(QStringLiteral("address")).toInt();
        device.Model = JsonText(object.value(QStringLiteral("model")));
        device.Firmware = JsonText(object.value(QStringLiteral("firmware")));
        device.ConfigVersion = JsonText(object.value(QStringLiteral("config_version")));
        device.File = JsonText(object.value(QStringLiteral("file")));
        device.Result = JsonText(object.value(QStringLiteral("result")));
        // Devices listed without a file, those skipped or failed during the backup, keep only
        // their recorded result.
        if (!device.File.isEmpty()) {
            const QString path = dir.filePath(device.File);
            QString problem;
            QFile file(path);
            const QString sha = JsonText(object.value(QStringLiteral("sha256")));
            // The checksum is compared only when the file opens here and the manifest gives one;
            // the hex is compared lower-cased. A file that cannot be opened is left for Load to
            // report.
            if (file.open(QIODevice::ReadOnly) && !sha.isEmpty()
                && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                       != sha.toLatin1().toLower())
                problem = Text("файл изменён после копирования (sha256 другой)",
                               "the file changed after the backup (sha256 differs)");
            // The image is added before loading so that Load fills the element that device.Image
            // will point to.
            images.emplace_back();
            if (problem.isEmpty())
                problem = Load(images.back(), path);
            if (problem.isEmpty()) {
                device.Image = &images.back();
                device.Date = QFileInfo(path).lastModified();
            } else {
                // The reason is appended to the manifest's result, and the device is shown without
                // a configuration section.
                device.Result += QStringLiteral("; ") + device.File + QStringLiteral(": ") + problem;
                Err(path + QStringLiteral(": ") + problem);
            }
        }
        devices.push_back(device);
    }
    html = SiteHtmlReport(header, devices, options);
    return ExitOk;
}

} // namespace

bool IsReportCommand(const QString &command)
{
    return command == QLatin1String("report");
}

int RunReport(const QStringList &args)
{
    QString input, output;
    THtmlReportOptions options;
    for (int i = 1; i < args.size(); ++i) {
        // "-o" as the last word has no value and falls through to the later branches.
        if (args[i] == QLatin1String("-o") && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == QLatin1String("--hide-codes"))
            options.HideCodes = true;
        else if (input.isEmpty() && !args[i].startsWith(QLatin1String("--")))
            input = args[i];
        else
            return Usage(QStringLiteral("report: unexpected argument \"%1\"").arg(args[i]));
    }
    if (input.isEmpty() || output.isEmpty())
        return Usage(QStringLiteral("report needs INPUT and -o FILE.html"));

    QString html;
    const QFileInfo info(input);
    // A directory is read as a backup folder through its site.json; anything else is loaded as a
    // configuration file.
    if (info.isDir()) {
        if (const int status = SiteReport(input, options, html); status != ExitOk)
            return status;
    } else {
        TConfigImage image;
        if (const QString problem = Load(image, input); !problem.isEmpty()) {
            Err(input + QStringLiteral(": ") + problem);
            return ExitFileError;
        }
        // The file's name and modification time go into the report header.
        html = ConfigHtmlReport(image, info.fileName(), info.lastModified(), options);
    }

    // Written whole or not at all, as configuration files are.
    QSaveFile file(output);
    // QSaveFile replaces the target only on commit, so an open, write or commit failure leaves any
    // earlier report at that path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit()) {
        Err(output + QStringLiteral(": ") + Message(21));
        return ExitFileError;
    }
    return ExitOk;
}

QString ReportUsage()
{
    return QStringLiteral(
        "report command:\n"
        "  report INPUT -o FILE.html [--hide-codes]\n"
        "                            HTML report of a .vconf file or a backup folder (site.json);\n"
        "                            --hide-codes masks the credential codes and the PIN\n");
}
