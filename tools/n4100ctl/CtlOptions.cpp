/*
 * Separates n4100ctl's global options from the command and its own arguments, wherever they stand,
 * filling a TCtlOptions and leaving the rest in order. Every --device and every --com item adds a
 * line to Lines, and the first of each kind also sets DevicePath or ComPort. After the loop, a
 * lone path and a lone port are joined into one line. UsageText gives the general usage lines that
 * each command group extends.
 */
#include "tools/n4100ctl/CtlOptions.h"

// These options are not rejected as unknown even before the command; they pass into rest for the
// caller to answer.
bool IsInformationOption(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("--version")
        || arg == QLatin1String("--list-ports");
}

bool ParseGlobalOptions(const QStringList &args, TCtlOptions &opts, QStringList &rest,
                        QString &error)
{
    rest.clear();
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Takes the next argument as the option's value and advances i, so the outer loop does not
        // read that value again; an option given last fails with a message naming it.
        auto value = [&](QString &out) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("option %1 needs a value").arg(arg);
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        if (arg == QLatin1String("--device")) {
            if (!value(v))
                return false;
            if (v.isEmpty()) {
                error = QStringLiteral("--device needs a path");
                return false;
            }
            // Only the first --device sets DevicePath; every one still adds its own line.
            if (opts.DevicePath.isEmpty())
                opts.DevicePath = v;
            opts.Lines.append(TLineOption{0, v});
        } else if (arg == QLatin1String("--com")) {
            if (!value(v))
                return false;
            // Each comma-separated item is one line and is trimmed, so "3, 4" works; an empty
            // item, as in "3,,4", fails toInt and rejects the whole option.
            for (const QString &item : v.split(QLatin1Char(','))) {
                bool ok = false;
                const int n = item.trimmed().toInt(&ok);
                if (!ok || n < 1 || n > 127) {
                    error = QStringLiteral("--com takes a port number 1..127, not \"%1\"").arg(item);
                    return false;
                }
                if (opts.ComPort == 0)
                    opts.ComPort = n;
                opts.Lines.append(TLineOption{n, QString()});
            }
        } else if (arg == QLatin1String("--lang")) {
            if (!value(v))
                return false;
            if (v == QLatin1String("ru"))
                opts.Language = TLanguage::Russian;
            else if (v == QLatin1String("en"))
                opts.Language = TLanguage::English;
            else {
                error = QStringLiteral("--lang takes ru or en, not \"%1\"").arg(v);
                return false;
            }
        } else if (arg == QLatin1String("--yes")) {
            opts.Yes = true;
        } else if (rest.isEmpty() && arg.startsWith(QLatin1String("--"))
                   && !IsInformationOption(arg)) {
            // An unknown "--" word is an error only while rest is still empty, that is before the
            // command word; after it, such words pass on for the command to judge (show FILE
            // --json).
            error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        } else {
            rest.append(arg);
        }
    }
    // One path and one port number make one line, as they always have.
    if (opts.Lines.size() == 2 && (opts.Lines[0].ComPort == 0) != (opts.Lines[1].ComPort == 0)) {
        const TLineOption combined{opts.ComPort, opts.DevicePath};
        opts.Lines = {combined};
    }
    return true;
}

QString UsageText()
{
    return QStringLiteral(
        "usage: n4100ctl [--device PATH | --com N] [--lang ru|en] [--yes] COMMAND ...\n"
        "       n4100ctl --help | --version | --list-ports\n"
        "  --list-ports                 print the COM port list: \"COMn DEVICE\" per line\n"
        "  --com N, --device PATH       a line; either may be given several times, --com also\n"
        "                               as a list (--com 3,4,7): search, scan and backup work\n"
        "                               on every line at once, the other bus commands on one line\n");
}
