// n4100ctl report: the HTML page is read back with a real HTML parser
// (python3's html.parser) and its structure compared with the configuration.

#include "support/CtlRun.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/ConfigHtmlReport.h"
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"
#include "config/PreviewSlots.h"
#include "config/TextTables.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace n4100test {
namespace {

// Walks the page with html.parser and prints what the test looks at as JSON:
// each <svg class="led"> with the fills of its shapes, the text of every
// span.code, the rows of the partition table, the sections, the site rows,
// and everything that would reach outside the file or run code.
const char *const ParserScript = R"PY(
import json, sys
from html.parser import HTMLParser

class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.svgs = []
        self.codes = []
        self.partition_rows = 0
        self.site_rows = 0
        self.sections = 0
        self.outside = []
        self.h2 = []
        self.text_of = None
        self.text = ''
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = (a.get('class') or '').split()
        if tag not in ('br', 'meta', 'rect', 'img', 'link', 'input'):
            self.stack.append((tag, cls))
        if tag == 'script' or tag == 'link' or tag == 'iframe' or tag == 'object':
            self.outside.append(tag)
        for k, v in attrs:
            if k in ('src', 'href') or k.startswith('on'):
                self.outside.append(k + '=' + str(v))
        if tag == 'svg' and 'led' in cls:
            self.svgs.append([])
        if tag == 'rect' and any(t == 'svg' for t, _ in self.stack):
            self.svgs[-1].append(a.get('fill'))
        if tag == 'tr':
            tables = [c for t, c in self.stack if t == 'table']
            if tables and 'partitions' in tables[-1]:
                self.partition_rows += 1
            if tables and 'site' in tables[-1]:
                self.site_rows += 1
        if tag == 'section':
            self.sections += 1
        if (tag == 'span' and 'code' in cls) or tag == 'h2':
            self.text_of = tag
            self.text = ''
    def handle_endtag(self, tag):
        if self.text_of == tag:
            (self.codes if tag == 'span' else self.h2).append(self.text)
            self.text_of = None
        if any(t == tag for t, _ in self.stack):
            while self.stack and self.stack.pop()[0] != tag:
                pass
    def handle_data(self, data):
        if self.text_of:
            self.text += data

page = Page()
page.feed(open(sys.argv[1], encoding='utf-8').read())
page.close()
print(json.dumps({'svgs': page.svgs, 'codes': page.codes, 'partition_rows': page.partition_rows,
                  'site_rows': page.site_rows, 'sections': page.sections,
                  'outside': page.outside, 'h2': page.h2}))
)PY";

// Gives the colour of a preview slot as "#rrggbb": each of LedColour's three components becomes
// two zero-padded lowercase hex digits, the form compared with the fill attributes the parser
// reads from the page.
QString Hex(int colour)
{
    const TRgb rgb = LedColour(colour);
    return QStringLiteral("#%1%2%3").arg(rgb.Red, 2, 16, QLatin1Char('0'))
        .arg(rgb.Green, 2, 16, QLatin1Char('0')).arg(rgb.Blue, 2, 16, QLatin1Char('0'));
}

// Builds an eight-byte code that passes the 1-Wire CRC check. Every byte is fixed except the
// serial at index 1, and index 7 is replaced by the CRC of bytes 0 to 6, so serials 0x21 and 0x24
// give two different valid codes.
TCodeBytes ValidCode(uint8_t serial)
{
    TCodeBytes code{0x01, serial, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    return code;
}

// Each test gets its own temporary directory, Dir, which holds the parser script and every file
// the test writes, and is removed with the fixture.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        SelectWorkingLanguage(TLanguage::English);
        Python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        // Without python3 nothing here can read the page back, so the test stops in SetUp rather
        // than failing later in Parse.
        ASSERT_FALSE(Python.isEmpty()) << "python3 (scripts/deps.sh) is needed to parse the page";
        // The script is written once per test. QFile closes and flushes it when SetUp returns,
        // before any Parse call runs it by path.
        QFile script(Dir.filePath(QStringLiteral("parse.py")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(ParserScript);
    }

    // A configuration with a row of known colours in a type that position 1
    // uses, a non-empty row in a type nothing uses, and two codes.
    TConfigImage Sample()
    {
        TConfigImage image;
        // Everything the lines below leave alone keeps the value BaseImage gives it.
        image.Image = BaseImage();
        image.Model = TDeviceModel::VKD;
        // Position 0 is given type 2, which puts type 2 among the types in use so its rows reach
        // the page.
        image.SetPartitionType(0, 2);
        // Only rows of type 2 that are already non-empty get the all-ones state mask; empty rows
        // are skipped.
        for (int r = 0; r < IndicationRowCount; ++r)
            if (!image.RowEmpty(2, r))
                image.SetStateMask(2, r, TStateMask{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        // Row 3 of type 2 is the row whose colour steps are set below and whose timeline the first
        // test looks for.
        image.SetRowState(2, 3, 1, 3, true);
        const TColour steps[PatternSteps] = {TColour::Green, TColour::Red, TColour::Off, TColour::Yellow,
                                             TColour::Off, TColour::Off, TColour::GreenHalf, TColour::Off};
        for (int k = 0; k < PatternSteps; ++k)
            image.SetColourStep(2, 3, k, steps[k]);
        // Only code slots 1 and 4 are set here; the page still shows all CodeCount codes, and the
        // first test checks these two.
        image.SetCode(1, ValidCode(0x21));
        image.SetCode(4, ValidCode(0x24));
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(image.SetPin(QStringLiteral("2468")));
        return image;
    }

    // Runs the script on one page and returns the JSON it prints. If python fails or prints no
    // valid JSON, the returned object is empty and the failed expectations carry python's stderr.
    QJsonObject Parse(const QString &html)
    {
        QProcess python;
        // The script reads the page from sys.argv[1], so the page path must come right after the
        // script path.
        python.start(Python, {Dir.filePath(QStringLiteral("parse.py")), html});
        EXPECT_TRUE(python.waitForFinished(120000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    // Types in use (those of the 60 positions and 8 system indicators) and
    // their non-empty rows, in the page's order.
    static int RowsInUse(const TConfigImage &image)
    {
        // A set, so a type shared by many positions or indicators has its rows counted once. For
        // example, sixty positions and eight indicators all of type 2, with five non-empty rows,
        // give 5.
        std::set<int> types;
        for (int i = 0; i < PositionCount; ++i)
            types.insert(image.PartitionType(i));
        for (int n = 1; n <= SystemIndicatorCount; ++n)
            types.insert(image.SystemIndicatorType(n));
        int rows = 0;
        for (int t : types)
            for (int r = 0; r < IndicationRowCount; ++r)
                rows += t < IndicationTypeCount && !image.RowEmpty(t, r);
        return rows;
    }

    QString Python;
    QTemporaryDir Dir;
};

TEST_F(Report, OnePageWithATimelinePerRowInUseAndCodesMaskedWhenAsked)
{
    const TConfigImage image = Sample();
    const QString file = Dir.filePath(QStringLiteral("sample.vconf"));
    // The report command reads the configuration from a file, so the sample goes through
    // SaveConfigFile first.
    ASSERT_EQ(SaveConfigFile(image, file), TSaveResult::Ok);

    // The same saved file is reported twice into separate pages, once plain and once with
    // --hide-codes, and both pages must pass the same structure checks.
    for (const bool hide : {false, true}) {
        const QString html = Dir.filePath(hide ? QStringLiteral("hidden.html") : QStringLiteral("plain.html"));
        QStringList args{QStringLiteral("report"), file, QStringLiteral("-o"), html};
        if (hide)
            args << QStringLiteral("--hide-codes");
        const TCtlRun run = RunCtl(args);
        ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
        const QJsonObject page = Parse(html);

        EXPECT_EQ(page.value("partition_rows").toInt(), 2 + PositionCount); // two tables, a heading each
        // The parser lists every script, link, iframe or object tag and every src, href or on*
        // attribute. An empty list means the page loads nothing from elsewhere and carries no
        // script.
        EXPECT_TRUE(page.value("outside").toArray().isEmpty())
            << QJsonDocument(page.value("outside").toArray()).toJson().toStdString();

        // One timeline of 16 slots per non-empty row of each type in use.
        const QJsonArray svgs = page.value("svgs").toArray();
        // ASSERT, so the slot-count check and the colour search below only run when the number of
        // timelines matches.
        ASSERT_EQ(svgs.size(), RowsInUse(image));
        for (const QJsonValue &svg : svgs)
            EXPECT_EQ(svg.toArray().size(), PreviewSlotCount);
        // The row of known colours, in the preview's slot order: each column
        // pair plays its second column first; green-half is green then off.
        const QStringList expected{Hex(SlotRed), Hex(SlotRed), Hex(SlotGreen), Hex(SlotGreen),
                                   Hex(SlotYellow), Hex(SlotYellow), Hex(SlotOff), Hex(SlotOff),
                                   Hex(SlotOff), Hex(SlotOff), Hex(SlotOff), Hex(SlotOff),
                                   Hex(SlotOff), Hex(SlotOff), Hex(SlotGreen), Hex(SlotOff)};
        // Traced from Sample: the steps in pairs are (green, red), (off, yellow), (off, off) and
        // (green-half, off). Played second first, with two slots per step, they give red red green
        // green, yellow yellow off off, off off off off, then off off and green off for
        // green-half.
        bool found = false;
        for (const QJsonValue &svg : svgs) {
            QStringList fills;
            for (const QJsonValue &fill : svg.toArray())
                fills << fill.toString();
            // At least one timeline must match exactly; the others belong to rows whose colours
            // come from the base image.
            found = found || fills == expected;
        }
        EXPECT_TRUE(found) << "no timeline with the row's slots";

        // The PIN and the eight codes: shown, or every one masked.
        const QJsonArray codes = page.value("codes").toArray();
        // Index 0 is the PIN; indexes 1 to CodeCount are the codes in order.
        ASSERT_EQ(codes.size(), 1 + CodeCount);
        EXPECT_EQ(codes[0].toString(), hide ? HiddenCodeText : QStringLiteral("2468"));
        EXPECT_EQ(codes[1].toString(), hide ? HiddenCodeText : CodeToText(ValidCode(0x21)));
        EXPECT_EQ(codes[4].toString(), hide ? HiddenCodeText : CodeToText(ValidCode(0x24)));
        QFile raw(html);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        // Checks the raw file, not just the span.code texts. With --hide-codes the code text must
        // appear nowhere in the page, attributes included; without it, the text must appear.
        EXPECT_EQ(raw.readAll().contains(CodeToText(ValidCode(0x24)).toLatin1()), !hide);
    }
}

TEST_F(Report, HeadingsInTheChosenLanguage)
{
    const QString file = Dir.filePath(QStringLiteral("sample.vconf"));
    ASSERT_EQ(SaveConfigFile(Sample(), file), TSaveResult::Ok);
    const QString html = Dir.filePath(QStringLiteral("ru.html"));
    // --lang after the command.
    const TCtlRun run = RunCtl({QStringLiteral("report"), file, QStringLiteral("-o"), html,
                                QStringLiteral("--lang"), QStringLiteral("ru")});
    ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
    const QJsonArray h2 = Parse(html).value("h2").toArray();
    ASSERT_FALSE(h2.isEmpty());
    // The first h2 must be the Russian partitions heading and the last the Russian sound patterns
    // heading, while the test process itself works in English.
    EXPECT_EQ(h2[0].toString(), ReportText(TLanguage::Russian, TReportText::Partitions));
    EXPECT_EQ(h2.last().toString(), ReportText(TLanguage::Russian, TReportText::SoundPatterns));
}

TEST_F(Report, BackupFolderGivesTheSiteTableAndOneSectionPerDeviceFile)
{
    const QString folder = Dir.filePath(QStringLiteral("site"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const TConfigImage image = Sample();
    const QString name = QStringLiteral("COM3-5-VKD.vconf");
    ASSERT_EQ(SaveConfigFile(image, folder + QLatin1Char('/') + name), TSaveResult::Ok);
    QFile saved(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The checksum is taken from the bytes as saved, so it matches the file exactly.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex());

    // Builds one site.json device entry; only line, address, file, sha256 and result differ
    // between the three.
    auto device = [](const char *line, int address, QJsonValue file, QJsonValue sha, const char *result) {
        return QJsonObject{{"line", line}, {"address", address}, {"model", "N4100-VKD"},
                           {"firmware", "2.45"}, {"config_version", 245}, {"file", file},
                           {"sha256", sha}, {"result", result}};
    };
    // Three devices: COM3 address 5 with the file and its right checksum, COM3 address 9 with no
    // file and an error result, and COM4 address 2 naming the same file with a checksum that
    // cannot match.
    const QJsonObject manifest{
        {"program", "n4100ctl"}, {"version", "1.0"}, {"started", "2026-12-12T20:00:00+03:00"},
        {"devices", QJsonArray{device("COM3", 5, name, sha, "ok"),
                               device("COM3", 9, QJsonValue::Null, QJsonValue::Null, "Error reading data from the device!"),
                               device("COM4", 2, name, QStringLiteral("00"), "ok")}}};
    QFile site(folder + QStringLiteral("/site.json"));
    ASSERT_TRUE(site.open(QIODevice::WriteOnly));
    site.write(QJsonDocument(manifest).toJson());
    site.close();

    const QString html = Dir.filePath(QStringLiteral("site.html"));
    const TCtlRun run = RunCtl({QStringLiteral("report"), folder, QStringLiteral("-o"), html,
                                QStringLiteral("--hide-codes")});
    ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
    const QJsonObject page = Parse(html);
    // One heading row plus one row per device, including the one that failed and the one whose
    // checksum is wrong.
    EXPECT_EQ(page.value("site_rows").toInt(), 1 + 3);
    // The third device's file does not match its checksum: listed, no section.
    EXPECT_EQ(page.value("sections").toInt(), 1);
    // The checksum mismatch is reported on stderr, while the run still ends with status 0.
    EXPECT_TRUE(run.Err.contains(QStringLiteral("sha256"))) << run.Err.toStdString();
    // The single section draws the same timelines as a report of the file on its own.
    EXPECT_EQ(page.value("svgs").toArray().size(), RowsInUse(image));
    // --hide-codes applies to the sections of a folder report as well.
    for (const QJsonValue &code : page.value("codes").toArray())
        EXPECT_EQ(code.toString(), HiddenCodeText);
}

TEST(ReportInput, MissingInputIsAFileError)
{
    QTemporaryDir dir;
    const TCtlRun run = RunCtl({QStringLiteral("report"), dir.filePath(QStringLiteral("none.vconf")),
                                QStringLiteral("-o"), dir.filePath(QStringLiteral("r.html"))});
    // A missing input file ends with exit status 3 and leaves no page behind.
    EXPECT_EQ(run.Status, 3);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("r.html"))));
}

} // namespace
} // namespace n4100test
