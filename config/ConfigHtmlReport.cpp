/*
 * Builds the HTML report pages from configuration images. ConfigurationSections reads each field
 * line of DescribeConfiguration into a map by key, and also reads the image directly. From these
 * it writes the partition, device, credential, indication and sound sections. The two public
 * functions put a header table in front of those sections and wrap the result in the Document
 * shell with its inline stylesheet. Texts from the tables and the image are escaped with Esc
 * before they join the markup, while Row, LedTimeline, SoundStrip and HeaderTable return markup
 * that callers insert as it is.
 */
#include "config/ConfigHtmlReport.h"

#include "config/ConfigFields.h"
#include "config/PreviewSlots.h"
#include "config/TextTables.h"

#include <map>
#include <set>

namespace {

// toHtmlEscaped turns &, <, > and double quotes into entities; this matters because Row and
// Document insert their strings as markup.
QString Esc(const QString &text) { return text.toHtmlEscaped(); }

QString T(TReportText text) { return Esc(ReportText(text)); }

// A caption of the working tables without the colon written for a form.
QString Heading(int caption)
{
    QString text = Caption(caption);
    // Strips trailing colons and spaces in any mix, so a form caption such as "Partition: "
    // becomes "Partition"; a caption made only of them ends up empty.
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return Esc(text);
}

QString Hex(const TRgb &rgb)
{
    // Each channel is padded to two lowercase hex digits, so red 255, green 0, blue 16 gives
    // "#ff0010".
    return QStringLiteral("#%1%2%3")
        .arg(rgb.Red, 2, 16, QLatin1Char('0'))
        .arg(rgb.Green, 2, 16, QLatin1Char('0'))
        .arg(rgb.Blue, 2, 16, QLatin1Char('0'));
}

// Plain CSS: system fonts only; colours kept when printed.
const char *const Style = R"(
body { font-family: sans-serif; font-size: 10pt; color: #111; margin: 16px; }
h1 { font-size: 16pt; margin: 0 0 8px; }
h2 { font-size: 13pt; margin: 18px 0 6px; border-bottom: 1px solid #888; }
h3 { font-size: 11pt; margin: 12px 0 4px; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { border: 1px solid #aaa; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #e2ebf5; }
td.num { text-align: right; }
.halves { display: flex; gap: 12px; align-items: flex-start; }
table.partitions { flex: 1; font-size: 9pt; }
.device { page-break-before: always; break-before: page; }
.device:first-of-type { page-break-before: auto; break-before: auto; }
svg { vertical-align: middle; }
.steps { white-space: nowrap; font-family: monospace; }
.steps span { display: inline-block; width: 9px; height: 12px; margin-right: 1px; border: 1px solid #3c3c5a; }
.steps span.on { background: #286edc; }
.steps span.off { background: #f5f5f5; }
.steps span.beat { margin-right: 4px; }
.muted { color: #555; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { margin: 0; font-size: 9pt; }
  h2 { page-break-after: avoid; break-after: avoid; }
  tr, svg { page-break-inside: avoid; break-inside: avoid; }
}
)";

QString Document(const QString &title, const QString &body)
{
    // Any working language other than Russian is marked as English.
    const QString lang = WorkingLanguage() == TLanguage::Russian ? QStringLiteral("ru") : QStringLiteral("en");
    // The multi-argument arg fills %1..%4 in one pass, so a "%2" inside the title or the body is
    // not replaced a second time. Only the title is escaped: the stylesheet is fixed and the body
    // is already markup.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<title>%2</title>\n<style>%3</style>\n</head>\n<body>\n%4</body>\n</html>\n")
        .arg(lang, Esc(title), QString::fromLatin1(Style), body);
}

// The 16 slots of an indication row as the preview plays them: one shape
// per slot of 125 ms, in the preview's LED colours.
QString LedTimeline(const TConfigImage &image, int t, int r)
{
    // Distance between the left edges of two circles: each circle is 12 wide with rx 6, which
    // leaves a 2-pixel gap. The picture is Pitch times PreviewSlotCount wide, 224 for 16 slots.
    constexpr int Pitch = 14;
    const TPreviewSlots grid = LedSlots(image, t, r);
    QString svg = QStringLiteral("<svg class=\"led\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                 "height=\"16\" viewBox=\"0 0 %1 16\">")
                      .arg(Pitch * PreviewSlotCount);
    // Slot k is drawn at x = 14k + 1, so slot 3 starts at 43; its fill is the LED colour LedSlots
    // gives for that slot, written as #rrggbb by Hex.
    for (int k = 0; k < PreviewSlotCount; ++k)
        svg += QStringLiteral("<rect x=\"%1\" y=\"2\" width=\"12\" height=\"12\" rx=\"6\" fill=\"%2\" "
                              "stroke=\"#464646\" stroke-width=\"1\"/>")
                   .arg(Pitch * k + 1)
                   .arg(Hex(LedColour(grid[static_cast<size_t>(k)])));
    return svg + QStringLiteral("</svg>");
}

QString SoundStrip(const TConfigImage &image, int s)
{
    QString html = QStringLiteral("<span class=\"steps\">");
    for (int j = 0; j < SoundSteps; ++j) {
        QString cls = image.SoundStep(s, j) ? QStringLiteral("on") : QStringLiteral("off");
        // Steps 7, 15, 23, … close a group of eight; the beat class widens their right margin, so
        // a 32-step pattern reads as four groups.
        if (j % 8 == 7)
            cls += QStringLiteral(" beat");
        html += QStringLiteral("<span class=\"%1\"></span>").arg(cls);
    }
    return html + QStringLiteral("</span>");
}

// Cells are inserted unchanged, so callers escape plain text first; the tag parameter lets the
// same helper build header rows with th.
QString Row(const QStringList &cells, const QString &tag = QStringLiteral("td"))
{
    QString html = QStringLiteral("<tr>");
    for (const QString &cell : cells)
        html += QStringLiteral("<%1>%2</%1>").arg(tag, cell);
    return html + QStringLiteral("</tr>\n");
}

// The sections of one configuration (no page header).
QString ConfigurationSections(const TConfigImage &image, const THtmlReportOptions &options)
{
    // Field values by key, for the sections that look them up by name; operator[] on a missing key
    // yields an empty string, so an absent field prints an empty cell rather than failing.
    std::map<QString, QString> value;
    std::vector<std::pair<QString, QString>> deviceFields; // label, value
    for (const TFieldLine &field : DescribeConfiguration(image)) {
        value[field.Key] = field.Value;
        // Device fields keep the order DescribeConfiguration gives them. The PIN is left out here
        // because it is shown under the credentials, where HideCodes can mask it.
        if (field.Key.startsWith(QLatin1String("device.")) && field.Key != QLatin1String("device.pin"))
            deviceFields.emplace_back(field.Label, field.Value);
    }
    auto code = [&](const QString &key) {
        // HiddenCodeText goes in without escaping; it holds only bullet characters.
        return options.HideCodes ? HiddenCodeText : Esc(value[key]);
    };
    QString html;

    // Partitions: 60 positions, in two tables side by side (1-30, 31-60).
    html += QStringLiteral("<h2>%1</h2>\n<div class=\"halves\">\n").arg(T(TReportText::Partitions));
    for (int half = 0; half < 2; ++half) {
        html += QStringLiteral("<table class=\"partitions\">\n");
        html += Row({Heading(15), Heading(16), Heading(17), Heading(18)}, QStringLiteral("th"));
        // Half 0 covers positions 1 to PositionCount/2 and half 1 the rest, e.g. 1-30 and 31-60
        // for 60 positions; the field keys use these 1-based numbers.
        for (int i = 1 + half * PositionCount / 2; i <= (half + 1) * PositionCount / 2; ++i) {
            const QString key = QStringLiteral("position.%1.").arg(i);
            html += Row({QString::number(i), Esc(value[key + QLatin1String("partition")]),
                         Esc(value[key + QLatin1String("type")]), Esc(value[key + QLatin1String("button")])});
        }
        html += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</div>\n");

    // Device parameters.
    html += QStringLiteral("<h2>%1</h2>\n<table>\n").arg(T(TReportText::DeviceParameters));
    html += Row({T(TReportText::Parameter), T(TReportText::Value)}, QStringLiteral("th"));
    for (const auto &[label, text] : deviceFields)
        html += Row({Esc(label), Esc(text)});
    html += QStringLiteral("</table>\n");

    // Credentials: the PIN and the eight codes.
    html += QStringLiteral("<h2>%1</h2>\n<table class=\"codes\">\n").arg(T(TReportText::Credentials));
    html += Row({Heading(20), QStringLiteral("<span class=\"code\">%1</span>").arg(code(QStringLiteral("device.pin")))});
    for (int k = 1; k <= CodeCount; ++k)
        html += Row({Heading(41) + QLatin1Char(' ') + QString::number(k),
                     QStringLiteral("<span class=\"code\">%1</span>").arg(code(QStringLiteral("credential.%1").arg(k)))});
    html += QStringLiteral("</table>\n");

    // Indication types in use: those of the 60 positions and the 8 system
    // indicators, with who uses them.
    std::map<int, QStringList> users;
    // The map is keyed by type number, so each type used gets one section, sections come in
    // ascending type order, and positions are listed before system indicators. Codes at or above
    // IndicationTypeCount are no type and are left out.
    for (int i = 0; i < PositionCount; ++i)
        if (image.PartitionType(i) < IndicationTypeCount)
            users[image.PartitionType(i)] << QString::number(i + 1);
    for (int n = 1; n <= SystemIndicatorCount; ++n)
        if (image.SystemIndicatorType(n) < IndicationTypeCount)
            users[image.SystemIndicatorType(n)] << ReportText(TReportText::SystemIndicator) + QLatin1Char(' ')
                    + QString::number(n);
    const QStringList &typeNames = WorkingTables().IndicationTypes;
    html += QStringLiteral("<h2>%1</h2>\n").arg(T(TReportText::IndicationInUse));
    for (const auto &[t, who] : users) {
        // typeNames.value falls back to the bare type number when the name table has no entry for
        // t.
        html += QStringLiteral("<h3>%1</h3>\n<p class=\"muted\">%2: %3</p>\n")
                    .arg(Esc(typeNames.value(t, QString::number(t))), T(TReportText::UsedBy), Esc(who.join(QStringLiteral(", "))));
        html += QStringLiteral("<table class=\"indication\">\n");
        html += Row({T(TReportText::Row), Heading(36), Heading(35), Heading(38), Heading(34)}, QStringLiteral("th"));
        for (int r = 0; r < IndicationRowCount; ++r) {
            // A row whose state mask is all 0xFF is unused and gets no table row.
            if (image.RowEmpty(t, r))
                continue;
            const QString key = QStringLiteral("indication.%1.row.%2.").arg(t).arg(r + 1);
            // The states field separates its states with "; "; after escaping, each separator
            // becomes a line break so every state sits on its own line. Keys use the 1-based row
            // number.
            html += Row({QString::number(r + 1),
                         Esc(value[key + QLatin1String("states")]).replace(QStringLiteral("; "), QStringLiteral("<br>")),
                         Esc(value[key + QLatin1String("sound")]), Esc(value[key + QLatin1String("priority")]),
                         LedTimeline(image, t, r)});
        }
        html += QStringLiteral("</table>\n");
    }

    // Sound patterns 1..30 as 32-step strips.
    const QStringList &soundNames = WorkingTables().SoundTypes;
    html += QStringLiteral("<h2>%1</h2>\n<table class=\"sounds\">\n").arg(T(TReportText::SoundPatterns));
    // Sound type 0 is not listed: the strips start at 1 and stop before SoundTypeCount.
    for (int s = 1; s < SoundTypeCount; ++s)
        html += Row({Esc(soundNames.value(s, QString::number(s))), SoundStrip(image, s)});
    html += QStringLiteral("</table>\n");
    return html;
}

QString DateText(const QDateTime &date)
{
    // Fixed year-month-day, 24-hour form, the same in every working language.
    return date.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString HeaderTable(const std::vector<std::pair<QString, QString>> &rows)
{
    QString html = QStringLiteral("<table class=\"header\">\n");
    // Both the name and the value are escaped here, so callers pass plain text.
    for (const auto &[name, text] : rows)
        html += Row({QStringLiteral("<b>%1</b>").arg(Esc(name)), Esc(text)});
    return html + QStringLiteral("</table>\n");
}

} // namespace

QString ConfigHtmlReport(const TConfigImage &image, const QString &fileName, const QDateTime &date,
                         const THtmlReportOptions &options)
{
    const QString title = ReportText(TReportText::ConfigurationReport);
    QString body = QStringLiteral("<h1>%1</h1>\n").arg(Esc(title));
    // ModelName is empty for TDeviceModel::None, which leaves the model cell blank.
    body += HeaderTable({{ReportText(TReportText::Model), ModelName(image.Model)},
                         {ReportText(TReportText::File), fileName},
                         {ReportText(TReportText::Date), DateText(date)}});
    body += ConfigurationSections(image, options);
    return Document(title + QStringLiteral(" — ") + fileName, body);
}

QString SiteHtmlReport(const TSiteReportHeader &header, const std::vector<TSiteReportDevice> &devices,
                       const THtmlReportOptions &options)
{
    const QString title = ReportText(TReportText::SiteReport);
    QString body = QStringLiteral("<h1>%1</h1>\n").arg(Esc(title));
    body += HeaderTable({{ReportText(TReportText::File), header.Folder},
                         {ReportText(TReportText::Program), header.Program},
                         {ReportText(TReportText::Started), header.Started}});
    body += QStringLiteral("<table class=\"site\">\n");
    body += Row({T(TReportText::Line), T(TReportText::Address), T(TReportText::Model), T(TReportText::Firmware),
                 T(TReportText::ConfigVersion), T(TReportText::File), T(TReportText::Result)},
                QStringLiteral("th"));
    // The summary lists every device, including those without a loaded image; only the loop below
    // skips them.
    for (const TSiteReportDevice &device : devices)
        body += Row({Esc(device.Line), QString::number(device.Address), Esc(device.Model), Esc(device.Firmware),
                     Esc(device.ConfigVersion), Esc(device.File), Esc(device.Result)});
    body += QStringLiteral("</table>\n");
    for (const TSiteReportDevice &device : devices) {
        if (!device.Image)
            continue;
        // The first arg fills %1 to %3, then %4 takes the address and %5 the model name of the
        // loaded image, not the manifest's Model text. The device class starts each section on a
        // new printed page, except the first section.
        body += QStringLiteral("<section class=\"device\">\n<h1>%1 %2 · %3 %4 · %5</h1>\n")
                    .arg(T(TReportText::Line), Esc(device.Line), T(TReportText::Address))
                    .arg(device.Address)
                    .arg(Esc(ModelName(device.Image->Model)));
        body += HeaderTable({{ReportText(TReportText::File), device.File},
                             {ReportText(TReportText::Date), DateText(device.Date)},
                             {ReportText(TReportText::Firmware), device.Firmware},
                             {ReportText(TReportText::ConfigVersion), device.ConfigVersion}});
        body += ConfigurationSections(*device.Image, options);
        body += QStringLiteral("</section>\n");
    }
    return Document(title + QStringLiteral(" — ") + header.Folder, body);
}
