// The manual pages, --help, --version and the bash completion of n4100ctl
// agree with the built programs: every option (and n4100ctl command) that a
// program's --help lists is in its manual page, the three programs print the
// project's one version, the pages render without a warning, and the
// completion offers the commands and the port list's COM numbers.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Started stays false and Status -1 when the program fails to start or times out; Status is also
// -1 when it crashes.
struct TRun {
    bool Started = false;
    int Status = -1;
    QString Out, Err;
};

// Allows 30 s to start and 120 s to finish. On a timeout the process is killed and waited for, and
// the result is returned as not started.
TRun RunProgram(const QString &program, const QStringList &args,
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    TRun run;
    if (!process.waitForStarted(30000))
        return run;
    // Closing stdin gives the child end of file, so a program that reads input cannot wait
    // forever.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Started = true;
    run.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Built(const QString &program) { return QStringLiteral(N4100_BINARY_DIR "/") + program; }

// Empty on failure; callers take an empty page to mean there is no page.
QString ReadText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The page's source as a reader sees the words: roff's escaped hyphens and
// font changes removed.
QString PlainManSource(const QString &path)
{
    QString text = ReadText(path);
    // For example "\fB\-\-help\fR" becomes "--help", and the zero-width "\&" is dropped.
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    text.replace(QStringLiteral("\\&"), QString());
    return text;
}

// Options named in a help text: words that begin with - or -- after a space,
// a bracket or a bar (so N4100-VD or RS-485 are not taken).
QStringList HelpOptions(const QString &help)
{
    // The lookbehind rejects a letter, digit, underscore or hyphen just before the dash, so "-VD"
    // in N4100-VD is skipped. Names are kept in first-seen order, and the set drops repeats.
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])(--?[A-Za-z][\w-]*))"));
    QSet<QString> seen;
    QStringList found;
    for (auto it = option.globalMatch(help); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!seen.contains(name)) {
            seen.insert(name);
            found.append(name);
        }
    }
    return found;
}

// n4100ctl's commands: the first word of each line indented by two spaces.
QStringList HelpCommands(const QString &help)
{
    // MultilineOption makes ^ match at each line. Exactly two spaces must precede a lower-case
    // word that is followed by a space or the line end, so deeper-indented lines and option lines
    // do not match.
    static const QRegularExpression command(QStringLiteral(R"(^  ([a-z][a-z-]*)(?= |$))"),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    for (auto it = command.globalMatch(help); it.hasNext();)
        found.append(it.next().captured(1));
    return found;
}

bool Mentions(const QString &text, const QString &word)
{
    // The same boundaries on both sides, so "read" is not found inside "read-code" or "--read".
    const QRegularExpression whole(QStringLiteral("(?<![\\w-])%1(?![\\w-])")
                                       .arg(QRegularExpression::escape(word)));
    return whole.match(text).hasMatch();
}

struct TProgram {
    const char *Name;
    bool HasCommands;
};

// Only n4100ctl lists commands in its help.
const TProgram Programs[] = {{"n4100cfg", false}, {"n4100ctl", true}, {"n4100sim", false}};

bool IsBuilt(const QString &name) { return QFileInfo(Built(name)).isExecutable(); }

} // namespace

TEST(ManualPages, EveryHelpOptionIsInTheManualPage)
{
    for (const TProgram &program : Programs) {
        const QString name = QString::fromLatin1(program.Name);
        if (!IsBuilt(name)) // the window is not built without Qt Widgets
            continue;
        SCOPED_TRACE(program.Name);
        const TRun help = RunProgram(Built(name), {QStringLiteral("--help")});
        ASSERT_EQ(help.Status, 0) << help.Err.toStdString();
        // The check uses the page template in the source tree, not the generated page.
        const QString page = PlainManSource(QStringLiteral(N4100_SOURCE_DIR "/packaging/man/") + name
                                            + QStringLiteral(".1.in"));
        ASSERT_FALSE(page.isEmpty()) << "no manual page for " << program.Name;
        const QStringList options = HelpOptions(help.Out);
        EXPECT_TRUE(options.contains(QStringLiteral("--help")));
        EXPECT_TRUE(options.contains(QStringLiteral("--version")));
        for (const QString &option : options)
            EXPECT_TRUE(Mentions(page, option))
                << program.Name << " --help lists " << option.toStdString()
                << ", its manual page packaging/man/" << program.Name << ".1.in does not";
        if (!program.HasCommands)
            continue;
        const QStringList commands = HelpCommands(help.Out);
        // At least eight commands are required, so a help layout that HelpCommands fails to parse
        // does not pass with nothing checked.
        EXPECT_GE(commands.size(), 8) << help.Out.toStdString();
        for (const QString &command : commands)
            EXPECT_TRUE(Mentions(page, command))
                << program.Name << " --help lists the command " << command.toStdString()
                << ", its manual page does not";
    }
}

TEST(ManualPages, ProgramsAndPagesCarryTheProjectVersion)
{
    const QString version = QStringLiteral(N4100_PACKAGE_VERSION);
    for (const TProgram &program : Programs) {
        const QString name = QString::fromLatin1(program.Name);
        if (!IsBuilt(name))
            continue;
        SCOPED_TRACE(program.Name);
        const TRun run = RunProgram(Built(name), {QStringLiteral("--version")});
        EXPECT_EQ(run.Status, 0);
        // The whole output must be exactly the name, a space, the version and a newline.
        EXPECT_EQ(run.Out.toStdString(), (name + QLatin1Char(' ') + version + QLatin1Char('\n')).toStdString());
        // The generated page in the build tree: its .TH line carries the upper-cased name and
        // section 1, and for every program the first line quotes "n4100cfg" and the version.
        const QString page = ReadText(QStringLiteral(N4100_BINARY_DIR "/man/") + name + QStringLiteral(".1"));
        EXPECT_TRUE(page.startsWith(QStringLiteral(".TH ") + name.toUpper() + QStringLiteral(" 1 ")))
            << page.left(80).toStdString();
        EXPECT_TRUE(page.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("\"n4100cfg ") + version + QLatin1Char('"')));
    }
}

TEST(ManualPages, RenderWithoutWarnings)
{
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        GTEST_SKIP() << "man (man-db) is not installed";
    for (const TProgram &program : Programs) {
        SCOPED_TRACE(program.Name);
        const QString page = QStringLiteral(N4100_BINARY_DIR "/man/") + QString::fromLatin1(program.Name)
            + QStringLiteral(".1");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // MANWIDTH fixes the layout width, so the warnings do not depend on the terminal.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        // -l reads the local file, --warnings makes the formatter report problems on stderr, and
        // stderr must stay empty.
        const TRun run = RunProgram(man, {QStringLiteral("-l"), QStringLiteral("--warnings"),
                                   QStringLiteral("-E"), QStringLiteral("UTF-8"), page}, env);
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Err.toStdString(), "");
        EXPECT_TRUE(run.Out.contains(QStringLiteral("EXIT STATUS")));
        EXPECT_TRUE(run.Out.contains(QStringLiteral("--version")));
    }
}

// Runs the completion function as bash does for the words of a command line
// (the last word is the one being completed) and returns the offers.
QStringList Complete(const QStringList &words, const QProcessEnvironment &env)
{
    // Sources bash-completion and the project's script, sets COMP_WORDS, COMP_CWORD, COMP_LINE and
    // COMP_POINT with the cursor at the end of the last word, and calls _n4100ctl with the
    // command, current word and previous word. It then prints COMPREPLY one offer per line.
    const QString script = QStringLiteral(
        "source /usr/share/bash-completion/bash_completion\n"
        "source '" N4100_SOURCE_DIR "/packaging/completion/n4100ctl'\n"
        "COMP_WORDS=(%1)\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "_n4100ctl n4100ctl \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    QStringList quoted;
    for (const QString &word : words)
        quoted.append(QLatin1Char('\'') + word + QLatin1Char('\''));
    const TRun run = RunProgram(QStringLiteral("bash"), {QStringLiteral("-c"), script.arg(quoted.join(QLatin1Char(' ')))}, env);
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    QStringList offers = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted, so tests compare offer lists regardless of the order the script gives.
    offers.sort();
    return offers;
}

TEST(BashCompletion, OffersCommandsOptionsAndPortNumbers)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")))
        GTEST_SKIP() << "bash-completion is not installed";
    // A registry file whose port list holds an explicit COM7 and COM12.
    QTemporaryDir dir;
    const QString registry = dir.filePath(QStringLiteral("registry.reg"));
    QFile file(registry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The port list maps device paths to COM names; --list-ports prints them in file order as
    // "COMn path".
    file.write("Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
               "\"/tmp/n4100-test-bus-a\"=\"COM7\"\r\n"
               "\"/tmp/n4100-test-bus-b\"=\"COM12\"\r\n");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("N4100CFG_REGISTRY"), registry);

    const TRun ports = RunProgram(Built(QStringLiteral("n4100ctl")), {QStringLiteral("--list-ports")}, env);
    ASSERT_EQ(ports.Status, 0) << ports.Err.toStdString();
    EXPECT_TRUE(ports.Out.startsWith(QStringLiteral("COM7 /tmp/n4100-test-bus-a\nCOM12 /tmp/n4100-test-bus-b\n")))
        << ports.Out.toStdString();

    const QString ctl = Built(QStringLiteral("n4100ctl"));
    // Every command of --help is offered, and only commands are.
    const TRun help = RunProgram(ctl, {QStringLiteral("--help")});
    // Completing an empty word right after the program name.
    const QStringList offered = Complete({ctl, QString()}, env);
    for (const QString &command : HelpCommands(help.Out))
        EXPECT_TRUE(offered.contains(command)) << "the completion does not offer " << command.toStdString();
    // Filtering first for "-" and then for a leading "-" leaves only offers that are options;
    // there must be none.
    EXPECT_TRUE(offered.filter(QStringLiteral("-")).filter(QRegularExpression(QStringLiteral("^-"))).isEmpty());
    EXPECT_EQ(Complete({ctl, QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("re")}, env),
              (QStringList{QStringLiteral("read"), QStringLiteral("read-code"), QStringLiteral("report")}));

    const QStringList numbers = Complete({ctl, QStringLiteral("--com"), QString()}, env);
    EXPECT_TRUE(numbers.contains(QStringLiteral("7"))) << numbers.join(u' ').toStdString();
    EXPECT_TRUE(numbers.contains(QStringLiteral("12"))) << numbers.join(u' ').toStdString();
    // Only the last item of a comma list is completed: "3,1" must offer "3,12".
    EXPECT_EQ(Complete({ctl, QStringLiteral("--com"), QStringLiteral("3,1")}, env).filter(QStringLiteral("3,12")),
              QStringList{QStringLiteral("3,12")});
    EXPECT_EQ(Complete({ctl, QStringLiteral("--lang"), QString()}, env),
              (QStringList{QStringLiteral("en"), QStringLiteral("ru")}));
    EXPECT_EQ(Complete({ctl, QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("--d")}, env),
              (QStringList{QStringLiteral("--device"), QStringLiteral("--dry-run")}));
    EXPECT_EQ(Complete({ctl, QStringLiteral("new"), QStringLiteral("--model"), QString()}, env),
              (QStringList{QStringLiteral("VD"), QStringLiteral("VKD")}));
    // Configuration files are offered where a command takes one.
    QFile(dir.filePath(QStringLiteral("dev5.vconf"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(Complete({ctl, QStringLiteral("show"), dir.filePath(QStringLiteral("d"))}, env),
              QStringList{dir.filePath(QStringLiteral("dev5.vconf"))});
}
