/*
 * Applies one configuration template to a set of bus addresses, each copy optionally changed by a
 * row of a CSV values table. RunApply parses the arguments, loads the template, gives every
 * address in --to its own copy, lets FillFromTable overlay the table's values and checks every
 * copy's codes, all before OpenPort touches the bus. It then asks for confirmation unless it is a
 * dry run, reads each device and puts the target's configuration and codes into the image read. A
 * dry run prints the differences; otherwise it writes and, with --verify, reads back. Every
 * address gets one summary line, and any failed line makes the exit status ExitDeviceFailure.
 */
#include "tools/n4100ctl/Apply.h"

#include "config/ConfigFields.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"
#include "tools/n4100ctl/BusCommands.h"

#include <QFile>

#include <cstdio>
#include <map>
#include <set>

namespace {

// Chooses between the Russian and the English text of every message this tool prints.
bool Russian() { return WorkingLanguage() == TLanguage::Russian; }

// Texts of the tool itself, in the working language.
QString Text(const char *ru, const char *en) { return QString::fromUtf8(Russian() ? ru : en); }

// Every diagnostic goes to stderr with the tool's name in front, so stdout carries only the
// summary and the dry-run differences.
void Err(const QString &line)
{
    std::fprintf(stderr, "n4100ctl: %s\n", qPrintable(line));
}

// Prints the reason first, then the whole usage text (this command's and the bus commands'), and
// returns ExitUsage so the caller can return it directly.
int Usage(const QString &why)
{
    Err(why);
    std::fprintf(stderr, "%s", qPrintable(UsageText() + BusCommandsUsage()));
    return ExitUsage;
}

// A refusal of the values table before the bus is touched.
int Refuse(const QString &file, int row, const QString &column, const QString &why)
{
    // For example "vals.csv: row 3, column "address": ..."; row 0 is passed when the CSV could not
    // be parsed at all, and an empty column leaves out the column part.
    QString where = file + QStringLiteral(": ") + Text("строка ", "row ") + QString::number(row);
    if (!column.isEmpty())
        where += Text(", столбец \"", ", column \"") + column + QLatin1Char('"');
    Err(where + QStringLiteral(": ") + why);
    return ExitFileError;
}

// One device of the run: the configuration it is to hold.
struct TTarget {
    // Starts as a copy of the template; a table row may then overwrite single fields of it.
    TConfigImage Image;
    // Lets FillFromTable refuse a second row for the same address and name the row that came
    // first.
    int Row = 0; // the values table row that gave its values; 0 = the template as is
};

// Puts the values table into the targets. The header is row 1, as a
// spreadsheet numbers it; the first column is "address", every other one a
// field name of the template's field table.
int FillFromTable(const QString &file, const TConfigImage &templ, std::map<uint8_t, TTarget> &targets)
{
    // Targets must already hold every --to address; the table can only change these entries and
    // never adds one, so an address outside --to is refused.
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        Err(file + QStringLiteral(": ") + Message(10));
        return ExitFileError;
    }
    QString error;
    // A parse failure, such as an unclosed quote, has no row to name and is reported with row 0.
    const auto rows = ParseCsv(input.readAll(), error);
    if (!rows)
        return Refuse(file, 0, QString(), error);
    if (rows->empty())
        return Refuse(file, 1, QString(), Text("нет строки заголовка", "no header row"));

    const std::vector<TFieldLine> fields = DescribeConfiguration(templ);
    // The map points into fields, which lives until this function returns, so the pointers stay
    // valid for all rows.
    std::map<QString, const TFieldLine *> byKey;
    for (const auto &field : fields)
        byKey[field.Key] = &field;

    const QStringList &header = rows->front();
    const QString addressColumn = QStringLiteral("address");
    // value(0) yields an empty string for a row without cells, so this test also refuses such a
    // header.
    if (header.value(0).trimmed() != addressColumn)
        return Refuse(file, 1, header.value(0),
                      Text("первый столбец должен называться \"address\"",
                           "the first column must be \"address\""));
    // Indexed like the header; entry 0 stays null because column 0 is the address and is never
    // passed to a field.
    std::vector<const TFieldLine *> columns(static_cast<size_t>(header.size()), nullptr);
    std::set<QString> seen;
    for (int c = 1; c < header.size(); ++c) {
        const QString name = header[c].trimmed();
        const auto it = byKey.find(name);
        if (it == byKey.end())
            return Refuse(file, 1, name, Text("неизвестное поле", "unknown field"));
        // A field whose Set is empty can be described but not given a value, so naming it as a
        // column is refused.
        if (!it->second->Set)
            return Refuse(file, 1, name, Text("это поле не задаётся таблицей",
                                              "this field cannot be given in the table"));
        // The set's insert reports false for a name already seen, so a repeated column is refused
        // at row 1.
        if (!seen.insert(name).second)
            return Refuse(file, 1, name, Text("столбец повторяется", "the column appears twice"));
        columns[static_cast<size_t>(c)] = it->second;
    }

    for (size_t r = 1; r < rows->size(); ++r) {
        const QStringList &cells = (*rows)[r];
        // Vector index 1 is spreadsheet row 2, because the header is row 1.
        const int row = static_cast<int>(r) + 1;
        // Fewer cells than the header is allowed; the columns missing at the end keep the
        // template's values.
        if (cells.size() > header.size())
            return Refuse(file, row, QString(), Text("ячеек больше, чем в заголовке",
                                                     "more cells than the header has"));
        const QString addressText = cells.value(0).trimmed();
        const auto address = ParseAddressList(addressText);
        // Exactly one address is required; "4-4" would give one address from ParseAddressList,
        // which is why a text containing '-' is refused separately.
        if (!address || address->size() != 1 || addressText.contains(QLatin1Char('-')))
            return Refuse(file, row, addressColumn,
                          Text("\"%1\" не адрес", "\"%1\" is not an address").arg(addressText));
        const auto target = targets.find(address->front());
        if (target == targets.end())
            return Refuse(file, row, addressColumn,
                          Text("адреса %1 нет в --to", "address %1 is not in --to").arg(addressText));
        // A nonzero Row means an earlier row already gave this address its values.
        if (target->second.Row != 0)
            return Refuse(file, row, addressColumn,
                          Text("адрес %1 уже задан в строке %2", "address %1 was given in row %2 already")
                              .arg(addressText).arg(target->second.Row));
        target->second.Row = row;
        for (int c = 1; c < cells.size(); ++c) {
            // Only a truly empty cell is skipped; a cell of spaces is not trimmed and goes to Set
            // like any other value.
            if (cells[c].isEmpty())
                continue; // the template's value stays
            const TFieldLine &field = *columns[static_cast<size_t>(c)];
            // Set returns false for a value that is not one of the field's values; the whole run
            // is then refused before the bus is opened.
            if (!field.Set(target->second.Image, cells[c]))
                return Refuse(file, row, field.Key,
                              Text("значения \"%1\" нет среди значений поля",
                                   "\"%1\" is not one of the field's values").arg(cells[c]));
        }
    }
    return ExitOk;
}

struct TSummaryLine {
    uint8_t Address = 0;
    QString Model;
    QString Result;
    // RunApply starts every line with true, and only the dry-run and successful-write paths clear
    // it.
    bool Failed = false;
};

// The address column is 8 wide; the model column is as wide as the longest model name or its
// heading, plus 2 spaces.
void PrintSummary(const std::vector<TSummaryLine> &lines)
{
    const QString address = Text("Адрес", "Address");
    const QString model = Text("Модель", "Model");
    int modelWidth = static_cast<int>(model.size());
    for (const auto &line : lines)
        modelWidth = std::max(modelWidth, static_cast<int>(line.Model.size()));
    Out(QString());
    Out(address.leftJustified(8) + model.leftJustified(modelWidth + 2) + Text("Результат", "Result"));
    for (const auto &line : lines)
        Out(QString::number(line.Address).leftJustified(8) + line.Model.leftJustified(modelWidth + 2)
            + line.Result);
}

} // namespace

// Splits on commas; each part is one number or a range "a-b", both ends in 1..127 and a <= b. The
// set merges duplicates and sorts, so "12-14,3,13" gives {3, 12, 13, 14}. An empty text, "5-3",
// "0", "1-2-3" or "1,,2" make the whole list nullopt.
std::optional<std::vector<uint8_t>> ParseAddressList(const QString &text)
{
    std::set<uint8_t> addresses;
    auto number = [](const QString &part) -> int {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        // -1 marks a part that is not a number or is out of range, so a single test below refuses
        // both ends.
        return ok && value >= 1 && value <= 127 ? value : -1;
    };
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return std::nullopt;
        const int first = number(ends[0]);
        const int last = ends.size() == 2 ? number(ends[1]) : first;
        if (first < 0 || last < 0 || last < first)
            return std::nullopt;
        for (int a = first; a <= last; ++a)
            addresses.insert(static_cast<uint8_t>(a));
    }
    return std::vector<uint8_t>(addresses.begin(), addresses.end());
}

// Reads comma-separated rows from UTF-8 text, with a leading byte order mark dropped,
// double-quoted cells in which "" stands for one quote, and CR, LF or CRLF ending a row. Lines
// without any character are left out, so "a,\"b\"\"c\"\r\n\r\n" gives one row {"a", "b\"c"}. A
// quote inside an unquoted cell also opens quoted mode, and the quote marks are not kept.
std::optional<std::vector<QStringList>> ParseCsv(const QByteArray &bytes, QString &error)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;     // inside a quoted cell
    bool rowStarted = false; // the current row has a character
    // The cell being built is always appended, so a trailing comma gives the row an empty last
    // cell.
    auto endRow = [&] {
        row << cell;
        cell.clear();
        if (rowStarted)
            rows.push_back(row);
        row.clear();
        rowStarted = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            // Marked as started so that a line holding only "" still counts as a row with one
            // empty cell.
            rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            row << cell;
            cell.clear();
            rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CRLF is consumed as one line end; without this the LF would end a second, empty row,
            // which endRow would then drop.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            endRow();
        } else {
            cell += c;
            rowStarted = true;
        }
    }
    if (quoted) {
        error = Text("кавычка не закрыта", "a quote is not closed");
        return std::nullopt;
    }
    // Ends a last row that has no line end after it; after a final newline rowStarted is false and
    // nothing is added.
    endRow();
    return rows;
}

// Same gives an empty string; Where is a byte offset or a code number depending on the outcome.
QString VerifyFailureText(const TVerifyResult &result)
{
    switch (result.Outcome) {
    case TVerifyOutcome::Same:
        break;
    case TVerifyOutcome::ByteDiffers:
        return Text("проверка не прошла на байте %1", "verify failed at byte %1").arg(result.Where);
    case TVerifyOutcome::CodeDiffers:
        return Text("проверка не прошла на коде %1", "verify failed at code %1").arg(result.Where);
    case TVerifyOutcome::NoBlockAnswer:
        return Text("проверка не прошла: блок %1 не прочитан",
                    "verify failed: the block at byte %1 could not be read back").arg(result.Where);
    case TVerifyOutcome::NoCodeAnswer:
        return Text("проверка не прошла: код %1 не прочитан",
                    "verify failed: code %1 could not be read back").arg(result.Where);
    }
    return QString();
}

int RunApply(const QStringList &args, const TCtlOptions &opts)
{
    QString templatePath, addressText, valuesPath;
    bool verify = false, dryRun = false;
    // Starts at 1 because args[0] is the command word. A later --to or --values replaces an
    // earlier one, and a --to with nothing after it falls through to the usage error.
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        if ((arg == QLatin1String("--to") || arg == QLatin1String("--values")) && i + 1 < args.size())
            (arg == QLatin1String("--to") ? addressText : valuesPath) = args[++i];
        else if (arg == QLatin1String("--verify"))
            verify = true;
        else if (arg == QLatin1String("--dry-run"))
            dryRun = true;
        else if (templatePath.isEmpty() && !arg.startsWith(QLatin1String("--")))
            templatePath = arg;
        else
            return Usage(QStringLiteral("apply: unexpected argument \"%1\"").arg(arg));
    }
    if (templatePath.isEmpty() || addressText.isEmpty())
        return Usage(QStringLiteral("apply needs TEMPLATE and --to ADDRS"));
    const auto addresses = ParseAddressList(addressText);
    if (!addresses)
        return Usage(QStringLiteral("--to takes addresses 1..127 and ranges such as 1-12,15, not \"%1\"")
                         .arg(addressText));

    // Constructing the context does not open the port; OpenPort below does, only after every
    // refusal has been checked.
    TBusContext bus(opts);
    // Everything that can be refused is looked at before the bus is touched.
    TConfigImage templ;
    int loadError = 0;
    if (const TLoadResult loaded = LoadConfigFile(templ, templatePath, &loadError); loaded != TLoadResult::Ok)
        return LoadFailure(bus.Ui, loaded, templatePath, loadError);
    std::map<uint8_t, TTarget> targets;
    for (uint8_t a : *addresses)
        targets[a].Image = templ;
    if (!valuesPath.isEmpty())
        if (const int status = FillFromTable(valuesPath, templ, targets); status != ExitOk)
            return status;
    // Codes are checked for every target first, so one bad address stops the run with
    // ExitFileError before any device is written.
    for (const auto &[a, target] : targets) {
        std::array<QString, CodeCount> texts;
        // Codes are numbered from 1 while the array starts at 0, so code k goes to texts[k - 1].
        for (int k = 1; k <= CodeCount; ++k)
            texts[static_cast<size_t>(k - 1)] = CodeToText(target.Image.Code(k));
        const TCheckCodesResult check = CheckCodes(texts);
        if (check.Result != CheckCodesOk) {
            Err(Text("адрес %1: ", "address %1: ").arg(a)
                + CheckCodesMessage(check, TCheckCodesEnding::WriteToDevice));
            return ExitFileError;
        }
    }
    if (!bus.OpenPort())
        return ExitDeviceFailure;
    // Any answer other than Yes ends the run with ExitDeviceFailure and no summary; a dry run asks
    // nothing.
    if (!dryRun
        && bus.Ui.ShowMessage(TMessageKind::Confirmation, Message(22), TMessageButtons::YesCancel)
               != TMessageAnswer::Yes)
        return ExitDeviceFailure;

    std::vector<TSummaryLine> summary;
    for (const auto &[a, target] : targets) {
        // The model stays "-" until a read reveals it, and Failed stays true unless a path below
        // clears it.
        TSummaryLine line{a, QStringLiteral("-"), QString(), true};
        // After a cancel the remaining addresses are still listed, each as not started.
        if (bus.Ui.Cancelled()) {
            line.Result = Text("не начато: прервано", "not started: interrupted");
            summary.push_back(line);
            continue;
        }
        TConfigImage image;
        const int read = ReadFromDevice(bus, image, a);
        // The model is kept even if the read then fails, so the summary can show what answered.
        if (image.Model != TDeviceModel::None)
            line.Model = ModelName(image.Model);
        if (read != ExitOk) {
            line.Result = bus.Ui.Cancelled() ? Text("прервано", "interrupted") : bus.Ui.LastNotice();
            summary.push_back(line);
            continue;
        }
        // A device of another model than the template is never written; the error is shown and the
        // summary line stays failed.
        if (image.Model != templ.Model) {
            bus.Ui.ShowMessage(TMessageKind::Error, Message(33), TMessageButtons::Ok);
            line.Result = Message(33);
            summary.push_back(line);
            continue;
        }
        // As a file is loaded with the device attached: the configuration and
        // codes are replaced, what the device holds stays known.
        image.Image = target.Image.Image;
        image.Codes = target.Image.Codes;

        if (dryRun) {
            // The dry run only compares and prints; nothing is written, and the line counts as not
            // failed.
            const QStringList differences = DeviceDifferences(image);
            Out(Text("Адрес %1 (%2):", "Address %1 (%2):").arg(a).arg(line.Model));
            for (const QString &difference : differences)
                Out(difference);
            line.Failed = false;
            line.Result = Text("отличий: %1", "%1 fields differ").arg(differences.size());
            summary.push_back(line);
            continue;
        }

        // Taken before the write, so VerifyWritten compares just the parts this image was set to
        // write.
        const TWrittenParts parts = PartsToWrite(image);
        TDeviceOperations ops(bus.Session, image, bus.Ui, bus.Port);
        if (ops.WriteDevice() != TOperationResult::Success) {
            line.Result = bus.Ui.Cancelled() ? Text("прервано", "interrupted") : bus.Ui.LastNotice();
            summary.push_back(line);
            continue;
        }
        // The write summary is replaced by the verify text if reading back finds a difference.
        line.Result = WriteSummary(ops.LastWrite());
        if (verify) {
            const TVerifyResult checked = VerifyWritten(bus.Session, a, image, parts);
            if (checked.Outcome != TVerifyOutcome::Same) {
                const QString text = VerifyFailureText(checked);
                bus.Ui.ShowMessage(TMessageKind::Error, text, TMessageButtons::Ok);
                line.Result = text;
                summary.push_back(line);
                continue;
            }
        }
        line.Failed = false;
        summary.push_back(line);
    }
    PrintSummary(summary);
    // One failed address is enough for ExitDeviceFailure, even when the others succeeded.
    const bool failed = std::any_of(summary.begin(), summary.end(),
                                    [](const TSummaryLine &line) { return line.Failed; });
    return failed ? ExitDeviceFailure : ExitOk;
}
