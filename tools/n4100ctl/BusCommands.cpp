/*
 * Implements the bus commands: each one parses its own arguments, builds a TBusContext that holds
 * the session, the terminal UI and the port names, opens the port, then drives the device
 * operations and turns their outcome into an exit status. RunBusCommand picks the command by its
 * first argument and lets only search run over several lines. Read and write both identify the
 * device and read its configuration through ReadFromDevice before saving or writing anything.
 * Results go to standard output through Out, while messages and progress go through the terminal
 * UI.
 */
#include "tools/n4100ctl/BusCommands.h"

#include "CoreComp/rssess.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"
#include "device/CredentialReader.h"
#include "device/DeviceExchange.h"
#include "device/DeviceOperations.h"
#include "device/DeviceSearch.h"
#include "device/DeviceVerify.h"
#include "device/PortProblem.h"
#include "config/ConfigFields.h"
#include "tools/n4100ctl/Apply.h"
#include "tools/n4100ctl/SiteCommands.h"
#include "tools/n4100ctl/TerminalUi.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

// The credential dialog polls every 100 ms.
constexpr int PollPeriodMs = 100;

// Prints the reason, then the general and bus usage texts, on standard error and returns
// ExitUsage, so that a command can end with a single `return Usage(...)`.
int Usage(const QString &why)
{
    std::fprintf(stderr, "n4100ctl: %s\n%s", qPrintable(why),
                 qPrintable(UsageText() + BusCommandsUsage()));
    return ExitUsage;
}

// Text that is not a whole number gives nothing, as do numbers outside the bus range: "0" and
// "128" give nothing, while "12" gives 12.
std::optional<uint8_t> ParseAddress(const QString &text)
{
    bool ok = false;
    const int a = text.toInt(&ok);
    if (!ok || a < 1 || a > 127)
        return std::nullopt;
    return static_cast<uint8_t>(a);
}

// Texts of the tool itself (not messages of the program's tables).
QString Interrupted()
{
    // Every working language other than Russian gets the English text.
    return WorkingLanguage() == TLanguage::Russian ? QStringLiteral("Прервано.")
                                                   : QStringLiteral("Interrupted.");
}

} // namespace

// Converts to the local 8-bit encoding and flushes after each line, so each result appears at once
// even when standard output is not a terminal.
void Out(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Named is the selected port when --com is given or --device is absent, and 0 with --device alone,
// so the port message names a COM number only when one applies. The device path override goes on
// the session here, before OpenPort opens anything.
TBusContext::TBusContext(const TCtlOptions &opts)
    : Ui(opts.Yes), Port(opts.SelectedPort()),
      Named(opts.ComPort > 0 || opts.DevicePath.isEmpty() ? opts.SelectedPort() : 0),
      DevicePath(opts.DevicePath)
{
    if (!opts.DevicePath.isEmpty())
        Session.SetDevicePathOverride(opts.DevicePath);
    // Installed here so that the Cancelled checks made later by the commands can see an interrupt.
    TTerminalUi::InstallInterruptHandler();
}

bool TBusContext::OpenPort()
{
    try {
        PrepareSession(Session, Port, OperationRetries);
    } catch (const std::exception &) {
        return true; // bad timing parameters: the operation reports its failure
    }
    // A port that fails to open is reported with the port message, and the caller ends the command
    // with ExitDeviceFailure.
    if (!Session.InitPort()) {
        Ui.Error(Problem());
        return false;
    }
    // Set only once the port is open. It returns an empty string while the port is present and the
    // port message once it is lost, so the UI can replace an operation's error with it.
    Ui.PortLoss = [this] { return SessionPortLost(Session) ? Problem() : QString(); };
    return true;
}

QString TBusContext::Problem() const
{
    // Passes Named and DevicePath, so the message names either the COM number or the --device
    // path.
    return SessionPortProblem(Session, Named, DevicePath);
}

QString WriteSummary(const TWriteCounts &counts)
{
    // For example, counts of 120 bytes, 3 runs and 2 codes give "Written 120 bytes in 3 runs and 2
    // codes" in English.
    if (WorkingLanguage() == TLanguage::Russian)
        return QStringLiteral("Записано байт: %1, запросов записи: %2, кодов: %3")
            .arg(counts.Bytes).arg(counts.Runs).arg(counts.Codes);
    return QStringLiteral("Written %1 bytes in %2 runs and %3 codes")
        .arg(counts.Bytes).arg(counts.Runs).arg(counts.Codes);
}

// Asks the device for its type and configuration version as the search does
// and applies the selection rule. Shows message 35 when the device does not
// answer as a device, message 25 when it cannot be configured.
std::optional<TSearchChoice> Identify(TBusContext &bus, uint8_t a)
{
    // Applies the session's timing and retry settings again before the probe of this one address.
    PrepareSession(bus.Session, bus.Port, OperationRetries);
    const auto found = ProbeAddress(bus.Session, a);
    if (!found) {
        bus.Ui.ShowMessage(TMessageKind::Error, Message(35), TMessageButtons::Ok);
        return std::nullopt;
    }
    // The choice carries the address, model and version that ReadDevice needs; no choice means the
    // device cannot be configured.
    const auto choice = SelectDevice(&found->Record);
    if (!choice)
        bus.Ui.ShowMessage(TMessageKind::Information, Message(25), TMessageButtons::Ok);
    return choice;
}

// Identifies the device and reads its configuration into image.
int ReadFromDevice(TBusContext &bus, TConfigImage &image, uint8_t a)
{
    const auto choice = Identify(bus, a);
    if (!choice)
        return ExitDeviceFailure;
    TDeviceOperations ops(bus.Session, image, bus.Ui, bus.Port);
    switch (ops.ReadDevice(choice->Address, choice->Model, choice->Version)) {
    case TOperationResult::Success:
        return ExitOk;
    case TOperationResult::Cancelled:
        bus.Ui.Error(Interrupted());
        return ExitDeviceFailure;
    // A failed read adds no message here; only a cancelled read prints the interruption text.
    case TOperationResult::Failure:
        break;
    }
    return ExitDeviceFailure;
}

// Messages of a file that could not be loaded; the status to exit with.
int LoadFailure(TTerminalUi &ui, TLoadResult result, const QString &path, int error)
{
    // WrongMarker and OtherModel each get their own message first. Every failed result then also
    // gets the general file message (text 10) with the path and error code.
    if (result == TLoadResult::WrongMarker)
        ui.ShowMessage(TMessageKind::Error, Message(32), TMessageButtons::Ok);
    if (result == TLoadResult::OtherModel)
        ui.ShowMessage(TMessageKind::Error, Message(33), TMessageButtons::Ok);
    ui.ShowMessage(TMessageKind::Error, FileFailureText(10, path, error), TMessageButtons::Ok);
    return ExitFileError;
}

namespace {

int Search(const QStringList &args, const TCtlOptions &opts)
{
    // "--quick" is the only argument accepted, and it must stand alone after the command.
    const bool quick = args.size() == 2 && args[1] == QLatin1String("--quick");
    if (args.size() != 1 && !quick)
        return Usage(QStringLiteral("search takes no arguments but --quick"));
    // With several lines the site search runs instead, before any port is opened here.
    if (opts.Lines.size() > 1)
        return RunSiteSearch(opts, quick);
    TBusContext bus(opts);
    if (!bus.OpenPort())
        return ExitDeviceFailure;
    TDeviceSearch search(bus.Session, bus.Ui, bus.Port);
    search.SetQuick(quick);
    // The bar spans the whole list of searched addresses, and OnAddress moves it one step per
    // address.
    bus.Ui.ProgressStart(static_cast<int>(SearchAddresses().size()));
    search.OnAddress = [&bus](int) { bus.Ui.ProgressStep(1); };
    // Each device is printed when found, so that a search cut short by a lost
    // port still shows what it found before the port message.
    search.OnFound = [&bus, &search](int k) {
        // The "*" mark in front of a found device comes from the same selection rule that Identify
        // applies.
        const bool selectable = SelectDevice(&search.Found()[static_cast<size_t>(k)]).has_value();
        // The bar is closed before the line is printed and restarted after it, so the printed line
        // does not share the progress output. The restarted bar begins again from zero.
        bus.Ui.ProgressEnd();
        Out((selectable ? QStringLiteral("* ") : QStringLiteral("  ")) + search.Lines()[k]);
        bus.Ui.ProgressStart(static_cast<int>(SearchAddresses().size()));
    };
    search.Start();
    bus.Ui.ProgressEnd();
    if (search.Outcome() == TSearchOutcome::PortLost)
        return ExitDeviceFailure;
    if (bus.Ui.Cancelled()) {
        bus.Ui.Error(Interrupted());
        return ExitDeviceFailure;
    }
    // The "no devices" line is printed only when the search was neither cut short by a lost port
    // nor interrupted.
    if (search.Found().empty())
        Out(NoDevicesFoundText(WorkingLanguage()));
    return ExitOk;
}

int Read(const QStringList &args, const TCtlOptions &opts)
{
    std::optional<uint8_t> address;
    QString output;
    // -o may come before or after the address: "read 5 -o a.cfg" and "read -o a.cfg 5" both work.
    // A second bare argument is refused.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-o")) {
            if (i + 1 >= args.size())
                return Usage(QStringLiteral("-o needs a file name"));
            output = args[++i];
        } else if (!address) {
            address = ParseAddress(args[i]);
            if (!address)
                return Usage(QStringLiteral("an address is 1..127, not \"%1\"").arg(args[i]));
        } else {
            return Usage(QStringLiteral("unexpected argument \"%1\"").arg(args[i]));
        }
    }
    if (!address || output.isEmpty())
        return Usage(QStringLiteral("read needs ADDRESS and -o FILE"));

    TBusContext bus(opts);
    if (!bus.OpenPort())
        return ExitDeviceFailure;
    TConfigImage image;
    if (const int status = ReadFromDevice(bus, image, *address); status != ExitOk)
        return status;
    int error = 0;
    if (SaveConfigFile(image, output, &error) != TSaveResult::Ok) {
        // A failed save uses file text 21 with the path and error code.
        bus.Ui.Error(FileFailureText(21, output, error));
        return ExitFileError;
    }
    return ExitOk;
}

int Write(const QStringList &args, const TCtlOptions &opts)
{
    // --verify and --dry-run may stand anywhere after the command.
    QStringList rest;
    bool verify = false, dryRun = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--verify"))
            verify = true;
        else if (args[i] == QLatin1String("--dry-run"))
            dryRun = true;
        else
            rest << args[i];
    }
    // After the flags are removed, exactly the address and the file must remain.
    if (rest.size() != 2)
        return Usage(QStringLiteral("write needs ADDRESS and FILE"));
    const auto address = ParseAddress(rest[0]);
    if (!address)
        return Usage(QStringLiteral("an address is 1..127, not \"%1\"").arg(rest[0]));
    const QString file = rest[1];

    TBusContext bus(opts);
    // The file is looked at before the bus is touched, so a missing or foreign
    // file costs no read of the device.
    {
        // The first load goes into a throwaway image, with no device configuration read into it
        // yet.
        TConfigImage scratch;
        int error = 0;
        const TLoadResult result = LoadConfigFile(scratch, file, &error);
        if (result != TLoadResult::Ok)
            return LoadFailure(bus.Ui, result, file, error);
    }
    if (!bus.OpenPort())
        return ExitDeviceFailure;

    TConfigImage image;
    if (const int status = ReadFromDevice(bus, image, *address); status != ExitOk)
        return status;
    // Loaded with the device attached: a file of the other model is refused.
    int error = 0;
    const TLoadResult result = LoadConfigFile(image, file, &error);
    if (result != TLoadResult::Ok)
        return LoadFailure(bus.Ui, result, file, error);
    // A dry run prints the differences and returns before the code check, the confirmation and any
    // write.
    if (dryRun) {
        for (const QString &line : DeviceDifferences(image))
            Out(line);
        return ExitOk;
    }

    // Codes are numbered from 1, while the text array is 0-based. CheckCodes rejects the whole set
    // before the user is asked anything.
    std::array<QString, CodeCount> texts;
    for (int k = 1; k <= CodeCount; ++k)
        texts[static_cast<size_t>(k - 1)] = CodeToText(image.Code(k));
    const TCheckCodesResult check = CheckCodes(texts);
    if (check.Result != CheckCodesOk) {
        bus.Ui.ShowMessage(TMessageKind::Warning,
                           CheckCodesMessage(check, TCheckCodesEnding::WriteToDevice),
                           TMessageButtons::Ok);
        return ExitFileError;
    }
    // Any answer other than Yes ends the command with ExitDeviceFailure, and nothing is written.
    if (bus.Ui.ShowMessage(TMessageKind::Confirmation, Message(22), TMessageButtons::YesCancel)
        != TMessageAnswer::Yes)
        return ExitDeviceFailure;

    // The parts are taken from the image before the write, and these are the parts that --verify
    // reads back.
    const TWrittenParts parts = PartsToWrite(image);
    TDeviceOperations ops(bus.Session, image, bus.Ui, bus.Port);
    const TOperationResult written = ops.WriteDevice();
    if (written != TOperationResult::Success)
        return ExitDeviceFailure;
    // The summary is printed once the write succeeds, even if the read-back below then fails.
    Out(WriteSummary(ops.LastWrite()));
    if (verify) {
        const TVerifyResult checked = VerifyWritten(bus.Session, *address, image, parts);
        if (checked.Outcome != TVerifyOutcome::Same) {
            bus.Ui.ShowMessage(TMessageKind::Error, VerifyFailureText(checked), TMessageButtons::Ok);
            return ExitDeviceFailure;
        }
    }
    return ExitOk;
}

int ReadCode(const QStringList &args, const TCtlOptions &opts)
{
    if (args.size() != 2)
        return Usage(QStringLiteral("read-code needs ADDRESS"));
    const auto address = ParseAddress(args[1]);
    if (!address)
        return Usage(QStringLiteral("an address is 1..127, not \"%1\"").arg(args[1]));

    TBusContext bus(opts);
    if (!bus.OpenPort())
        return ExitDeviceFailure;
    // Message 34 must be answered Yes before anything is sent to the reader.
    if (bus.Ui.ShowMessage(TMessageKind::Warning, Message(34), TMessageButtons::YesNo)
        != TMessageAnswer::Yes)
        return ExitDeviceFailure;

    TCredentialReader reader(bus.Session, bus.Ui, bus.Port);
    bus.Ui.Status(Caption(66));
    switch (reader.StartDrain(*address)) {
    case TDrainResult::Drained:
        break;
    case TDrainResult::Cancelled:
        bus.Ui.Error(Interrupted());
        return ExitDeviceFailure;
    // A reader that does not respond ends the command with no message of its own here.
    case TDrainResult::NotResponding:
        return ExitDeviceFailure;
    }

    // Poll ticks every 100 ms, as the dialog's timer does.
    QElapsedTimer clock;
    clock.start();
    qint64 nextTick = 0;
    int progress = 0;
    bus.Ui.ProgressStart(100);
    for (;;) {
        // The ticks follow a fixed schedule, and the loop sleeps only for whatever remains until
        // the next one.
        const qint64 wait = nextTick - clock.elapsed();
        if (wait > 0)
            QThread::msleep(static_cast<unsigned long>(wait));
        // Taking the larger value stops a slow poll from causing a burst of catch-up ticks. For
        // example, with nextTick at 300 and a poll that ends at 450, the next tick is max(400,
        // 450) = 450, so there is no sleep before it.
        nextTick = std::max(nextTick + PollPeriodMs, clock.elapsed());
        // Each tick adds 5, so the bar fills in 20 ticks, about 2 s, and then starts over. The
        // loop itself has no time limit: it ends only on an interrupt or on a poll result other
        // than KeepPolling.
        progress += 5;
        bus.Ui.ProgressStep(5);
        if (progress >= 100) {
            progress = 0;
            bus.Ui.ProgressStart(100);
        }
        // Events are handled before the Cancelled check, so an interrupt is seen within one tick.
        bus.Ui.ProcessEvents();
        if (bus.Ui.Cancelled()) {
            bus.Ui.ProgressEnd();
            bus.Ui.Error(Interrupted());
            return ExitDeviceFailure;
        }
        switch (reader.PollOnce()) {
        case TPollResult::KeepPolling:
            continue;
        case TPollResult::GotCode:
            bus.Ui.ProgressEnd();
            Out(reader.Code());
            return ExitOk;
        case TPollResult::Stopped:
        case TPollResult::NotResponding:
            bus.Ui.ProgressEnd();
            return ExitDeviceFailure;
        }
    }
}

} // namespace

bool IsBusCommand(const QString &command)
{
    // apply is counted as a bus command and is handed on to RunApply.
    return command == QLatin1String("search") || command == QLatin1String("read")
        || command == QLatin1String("write") || command == QLatin1String("read-code")
        || command == QLatin1String("apply");
}

int RunBusCommand(const QStringList &args, const TCtlOptions &opts)
{
    const QString command = args.value(0);
    // With several lines, every command other than search stops at usage, for example "read" with
    // two lines.
    if (opts.Lines.size() > 1 && command != QLatin1String("search"))
        return Usage(QStringLiteral("%1 works on one line").arg(command));
    if (command == QLatin1String("search"))
        return Search(args, opts);
    if (command == QLatin1String("read"))
        return Read(args, opts);
    if (command == QLatin1String("write"))
        return Write(args, opts);
    if (command == QLatin1String("read-code"))
        return ReadCode(args, opts);
    if (command == QLatin1String("apply"))
        return RunApply(args, opts);
    return Usage(QStringLiteral("unknown command \"%1\"").arg(command));
}

QString BusCommandsUsage()
{
    // Only the text is returned, so a caller can add it after the general usage as Usage does.
    return QStringLiteral(
        "bus commands:\n"
        "  search [--quick]          list the devices on the bus (* = can be configured)\n"
        "  read ADDRESS -o FILE      read a device's configuration into FILE\n"
        "  write ADDRESS FILE [--verify] [--dry-run]\n"
        "                            write what differs between FILE and the device\n"
        "  read-code ADDRESS         read the code of a key or card presented to the device\n"
        "  apply TEMPLATE --to ADDRS [--values FILE.csv] [--verify] [--dry-run]\n"
        "                            write TEMPLATE to every address of ADDRS (1-12,15,...),\n"
        "                            each with its own values from the table (header: address,\n"
        "                            then field names as show --json prints them)\n"
        "  --verify                  read back what was written and compare\n"
        "  --dry-run                 print what would change; write nothing\n");
}
