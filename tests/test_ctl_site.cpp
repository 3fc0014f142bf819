// Whole-site work: n4100ctl scan and backup across several simulated lines
// (each a pseudo-terminal that the tool opens with --device), and the quick
// search of the device operations.

#include "support/CtlRun.h"
#include "support/SimFixture.h"
#include "test_device_support.h"

#include "config/ConfigFile.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"
#include "device/DeviceSearch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace n4100test {
namespace {

// The registry's answer waits of these tests: the quick search's type query
// waits QuickWaitMs (generous against a stalled machine, short enough that an
// empty line is searched in about half a minute), every other request 1 s.
constexpr int QuickWaitMs = 200;
constexpr int AnswerWaitMs = 1000;

TSimLineTiming SiteLineTiming()
{
    TSimLineTiming timing;
    timing.Baud = 115200;
    timing.TurnaroundMs = 10.0;
    return timing;
}

class CtlSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        SelectWorkingLanguage(TLanguage::English);
        ResetRegistry();
        TTestTiming timing;
        timing.CmdTimeoutConstant = AnswerWaitMs;
        timing.TimeoutConstant = AnswerWaitMs;
        WriteTestTiming(timing);
        const QString rs = QString::fromLatin1(RSRegistryKey);
        WriteRegInt(rs, QStringLiteral("SpeedRSS"), 115200);
        WriteRegInt(rs, QStringLiteral("QuickSearchWait"), QuickWaitMs);
        ASSERT_TRUE(Dir.isValid());
    }
    void TearDown() override
    {
        for (auto &line : Lines)
            line->Stop();
    }

    // A new line with its own bus; devices are added to the returned bus
    // before StartLines.
    SimBus &AddLine()
    {
        Buses.push_back(std::make_unique<SimBus>());
        return *Buses.back();
    }
    // Starts every line, each behind a symlink named line1, line2, ... in the
    // temporary folder; returns the --device options for all of them.
    QStringList StartLines()
    {
        QStringList options;
        for (size_t i = 0; i < Buses.size(); ++i) {
            Lines.push_back(std::make_unique<SimPtyLine>(*Buses[i], SiteLineTiming()));
            const QString link = LinkPath(i);
            EXPECT_TRUE(Lines.back()->Start(link.toStdString()));
            options << QStringLiteral("--device") << link;
        }
        return options;
    }
    QString LinkPath(size_t i) const { return Dir.filePath(QStringLiteral("line%1").arg(i + 1)); }

    QTemporaryDir Dir;
    std::vector<std::unique_ptr<SimBus>> Buses;
    std::vector<std::unique_ptr<SimPtyLine>> Lines;
};

QJsonDocument ReadJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

QString Sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// Line 1: a VKD that reads well and a VD that falls silent in the middle of
// its memory; line 2: a VD that reads well and a device of another type;
// line 3: nobody. The backup goes on past the failing device, saves the other
// two, skips the foreign one and fails as a whole.
TEST_F(CtlSite, BackupAcrossLinesGoesOnPastAFailingDevice)
{
    SimBus &first = AddLine();
    first.AddDevice(3, SimTypeVKD, 245).Memory[0] = 0x5A;
    first.AddDevice(7, SimTypeVD, 245);
    first.AddFault(7, TSimFault::Named("silence").ForCommand(CmdMemoryRead).FromRequest(40));
    SimBus &second = AddLine();
    second.AddDevice(10, SimTypeVD, 245).Codes[1] = {1, 2, 3, 4, 5, 6, 7, 8};
    second.AddDevice(20, 200, 101).ConfigQuery = TSimConfigQuery::Unknown;
    AddLine();
    const QStringList lines = StartLines();

    const QString folder = Dir.filePath(QStringLiteral("site"));
    const TCtlRun run = RunCtl(QStringList(lines) << QStringLiteral("backup") << folder << QStringLiteral("--quick"));
    EXPECT_EQ(run.Status, 1) << run.Out.toStdString() << run.Err.toStdString();

    // The two good devices are in their files, byte for byte as the devices hold them.
    struct TSaved {
        SimBus *Bus;
        uint8_t Address;
        const char *File;
    };
    for (const TSaved &saved : {TSaved{&first, 3, "line1-3-VKD.vconf"}, TSaved{&second, 10, "line2-10-VD.vconf"}}) {
        SCOPED_TRACE(saved.File);
        TConfigImage image;
        ASSERT_EQ(LoadConfigFile(image, QDir(folder).filePath(QString::fromLatin1(saved.File))), TLoadResult::Ok);
        const SimDevice device = saved.Bus->WithDevice(saved.Address, [](SimDevice &d) { return d; });
        for (int n = 0; n < ConfigSize; ++n)
            if (InUsedMap(n)) {
                ASSERT_EQ(image.Image[n], device.Memory[n]) << "offset " << n;
            }
        for (int k = 1; k <= CodeCount; ++k)
            EXPECT_TRUE(std::equal(device.Codes[k - 1].begin(), device.Codes[k - 1].end(), image.Code(k).begin()));
    }
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.vconf")}, QDir::Files),
              (QStringList{QStringLiteral("line1-3-VKD.vconf"), QStringLiteral("line2-10-VD.vconf")}));

    // The manifest: every device in line order, then by address, with its result.
    const QJsonObject manifest = ReadJson(QDir(folder).filePath(QStringLiteral("site.json"))).object();
    EXPECT_EQ(manifest.value(QStringLiteral("program")).toString(), QStringLiteral("n4100ctl"));
    EXPECT_FALSE(manifest.value(QStringLiteral("version")).toString().isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"))
                    .match(manifest.value(QStringLiteral("started")).toString())
                    .hasMatch())
        << manifest.value(QStringLiteral("started")).toString().toStdString();
    const QJsonArray devices = manifest.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 4);
    struct TExpected {
        int Line;
        int Address;
        const char *Model;
        const char *File; // nullptr = none
        QString Result;
    };
    const TExpected expected[] = {
        {1, 3, "N4100-VKD", "line1-3-VKD.vconf", QStringLiteral("ok")},
        {1, 7, "N4100-VD", nullptr, Message(5)},
        {2, 10, "N4100-VD", "line2-10-VD.vconf", QStringLiteral("ok")},
        {2, 20, "???", nullptr, QStringLiteral("skipped: ") + Message(25)},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject d = devices[i].toObject();
        const TExpected &e = expected[i];
        EXPECT_EQ(d.value(QStringLiteral("line")).toString(), LinkPath(static_cast<size_t>(e.Line - 1)));
        EXPECT_EQ(d.value(QStringLiteral("address")).toInt(), e.Address);
        EXPECT_EQ(d.value(QStringLiteral("model")).toString(), QString::fromLatin1(e.Model));
        EXPECT_EQ(d.value(QStringLiteral("result")).toString(), e.Result);
        if (e.File) {
            const QString file = QString::fromLatin1(e.File);
            EXPECT_EQ(d.value(QStringLiteral("file")).toString(), file);
            EXPECT_EQ(d.value(QStringLiteral("sha256")).toString(), Sha256Of(QDir(folder).filePath(file)));
        } else {
            EXPECT_TRUE(d.value(QStringLiteral("file")).isNull());
            EXPECT_TRUE(d.value(QStringLiteral("sha256")).isNull());
        }
    }
    EXPECT_EQ(devices[1].toObject().value(QStringLiteral("config_version")).toInt(), 245);
    EXPECT_TRUE(devices[3].toObject().value(QStringLiteral("config_version")).isNull());

    // The summary lists every device and says that the third line is empty.
    const QStringList out = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(out.size(), 6) << run.Out.toStdString();
    EXPECT_TRUE(out[1].startsWith(QStringLiteral("! ") + LinkPath(0))) << out[1].toStdString();
    EXPECT_TRUE(out[1].endsWith(Message(5)));
    EXPECT_EQ(out[4], QStringLiteral("  %1  No devices found").arg(LinkPath(2)));
    EXPECT_EQ(out[5], QStringLiteral("Backed up 2 of 4 devices; 1 skipped, 1 failed"));
}

// scan --json: one object per device with the agreed keys, lines in the
// order given, addresses ascending (127, polled first, comes last); the text
// form says the same and names an empty line; search groups its list by line.
TEST_F(CtlSite, ScanPrintsEveryLineInOrder)
{
    SimBus &first = AddLine();
    first.AddDevice(127, SimTypeVD, 245);
    first.AddDevice(4, 200, 101).ConfigQuery = TSimConfigQuery::Unknown;
    AddLine();
    SimBus &third = AddLine();
    third.AddDevice(2, SimTypeVKD, 245);
    const QStringList lines = StartLines();

    const TCtlRun json = RunCtl(QStringList(lines) << QStringLiteral("scan") << QStringLiteral("--quick")
                                                   << QStringLiteral("--json"));
    ASSERT_EQ(json.Status, 0) << json.Err.toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.Out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out.toStdString();
    ASSERT_TRUE(doc.isArray());
    const QJsonArray devices = doc.array();
    ASSERT_EQ(devices.size(), 3);
    const QJsonObject expected[] = {
        QJsonObject{{"line", LinkPath(0)}, {"address", 4}, {"type", 200}, {"model", "???"},
                    {"firmware", "1.01"}, {"config_version", QJsonValue()}, {"selectable", false}},
        QJsonObject{{"line", LinkPath(0)}, {"address", 127}, {"type", 10}, {"model", "N4100-VD"},
                    {"firmware", "2.45"}, {"config_version", 245}, {"selectable", true}},
        QJsonObject{{"line", LinkPath(2)}, {"address", 2}, {"type", 44}, {"model", "N4100-VKD"},
                    {"firmware", "2.45"}, {"config_version", 245}, {"selectable", true}},
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(devices[i].toObject(), expected[i])
            << QJsonDocument(devices[i].toObject()).toJson().toStdString();

    const TCtlRun text = RunCtl(QStringList(lines) << QStringLiteral("scan") << QStringLiteral("--quick"));
    ASSERT_EQ(text.Status, 0) << text.Err.toStdString();
    EXPECT_EQ(text.Out, QStringLiteral("  %1    4  ???  1.01  -\n"
                                       "* %1  127  N4100-VD  2.45  245\n"
                                       "  %2  No devices found\n"
                                       "* %3    2  N4100-VKD  2.45  245\n")
                            .arg(LinkPath(0), LinkPath(1), LinkPath(2)));

    // search with several lines: each line's name, then its list lines.
    const TCtlRun search = RunCtl(QStringList(lines) << QStringLiteral("search") << QStringLiteral("--quick"));
    ASSERT_EQ(search.Status, 0) << search.Err.toStdString();
    EXPECT_EQ(search.Out, QStringLiteral("%1:\n"
                                         "  Address 4 : ??? of version 1.01\n"
                                         "* Address 127 : N4100-VD of version 2.45\n"
                                         "%2:\n"
                                         "%3:\n"
                                         "* Address 2 : N4100-VKD of version 2.45\n")
                              .arg(LinkPath(0), LinkPath(1), LinkPath(2)));
}

// Two lines whose backup files would carry the same name, or one line given
// twice, are refused before anything is sent on the bus.
TEST_F(CtlSite, LineNameClashIsRefusedBeforeTheBus)
{
    AddLine().AddDevice(1, SimTypeVD, 245);
    StartLines();
    QDir(Dir.path()).mkdir(QStringLiteral("other"));
    const QString sameName = Dir.filePath(QStringLiteral("other/line1"));
    QFile::link(LinkPath(0), sameName);

    const QStringList cases[] = {
        {QStringLiteral("--device"), LinkPath(0), QStringLiteral("--device"), sameName, QStringLiteral("backup"),
         Dir.filePath(QStringLiteral("b"))},
        {QStringLiteral("--com"), QStringLiteral("3,3"), QStringLiteral("backup"), Dir.filePath(QStringLiteral("b"))},
        {QStringLiteral("--device"), LinkPath(0), QStringLiteral("--device"), LinkPath(0), QStringLiteral("scan")},
        {QStringLiteral("--device"), LinkPath(0), QStringLiteral("--com"), QStringLiteral("2,3"),
         QStringLiteral("read"), QStringLiteral("1"), QStringLiteral("-o"), Dir.filePath(QStringLiteral("x.vconf"))},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const TCtlRun run = RunCtl(args);
        EXPECT_EQ(run.Status, 2) << run.Err.toStdString();
    }
    EXPECT_EQ(Buses[0]->LogSize(), 0u) << "nothing was sent";
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("b/site.json"))));
}

// One n4100sim serves several lines: each --line group gets its own devices,
// speed and link, and the tool finds each group's devices on its own line.
TEST_F(CtlSite, OneSimulatorServesSeveralLines)
{
    const QString a = Dir.filePath(QStringLiteral("sim-a")), b = Dir.filePath(QStringLiteral("sim-b"));
    QProcess sim;
    sim.start(QStringLiteral(N4100_BINARY_DIR "/n4100sim"),
              {QStringLiteral("--line"), QStringLiteral("--baud"), QStringLiteral("115200"),
               QStringLiteral("--turnaround"), QStringLiteral("10"), QStringLiteral("--device"),
               QStringLiteral("6:VD"), QStringLiteral("--link"), a, QStringLiteral("--line"),
               QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--turnaround"),
               QStringLiteral("10"), QStringLiteral("--device"), QStringLiteral("6:VKD"),
               QStringLiteral("--device"), QStringLiteral("8:VD:2.45:unknown"), QStringLiteral("--link"), b});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QByteArray out;
    while (out.count('\n') < 4 && sim.waitForReadyRead(10000))
        out += sim.readAllStandardOutput();
    EXPECT_EQ(out.count("n4100sim: device /dev/"), 2) << out.toStdString();
    EXPECT_TRUE(out.contains(("n4100sim: link " + a + "\n").toUtf8())) << out.toStdString();
    EXPECT_TRUE(out.contains(("n4100sim: link " + b + "\n").toUtf8())) << out.toStdString();

    const TCtlRun run = RunCtl({QStringLiteral("--device"), a, QStringLiteral("--device"), b,
                                QStringLiteral("scan"), QStringLiteral("--quick")});
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QStringLiteral("* %1    6  N4100-VD  2.45  245\n"
                                      "* %2    6  N4100-VKD  2.45  245\n"
                                      "* %2    8  N4100-VD  2.45  -\n")
                           .arg(a, b));
}

// The quick search, in the device operations against a simulated line: a
// device that answers at once is found, one that answers the type query
// later than the quick wait is missed (and found by the standard search).
class QuickSearch : public DeviceBusTest {};

TEST_F(QuickSearch, FindsPromptDevicesAndMissesASlowOne)
{
    Bus.AddDevice(5, SimTypeVKD, 245);
    Bus.AddDevice(9, SimTypeVD, 245);
    Bus.AddFault(9, TSimFault::Named("delay").WithArg(600).ForCommand(CmdTypeQuery));
    TRSSession &session = Start(AnswerWaitMs * 2);
    WriteRegInt(QString::fromLatin1(RSRegistryKey), QStringLiteral("QuickSearchWait"), QuickWaitMs);

    TDeviceSearch quick(session, Ui, Port);
    quick.SetQuick(true);
    quick.Start();
    std::vector<int> found;
    for (const TAdressList &record : quick.Found())
        found.push_back(record.ElementAdress);
    EXPECT_EQ(found, (std::vector<int>{5}));
    EXPECT_EQ(quick.ConfigVersions(), (std::vector<std::optional<uint16_t>>{245}));
    EXPECT_EQ(session.CmdTimeoutConstant, AnswerWaitMs * 2) << "the standard wait is back after the search";

    // With the standard wait the slow device answers.
    EXPECT_TRUE(ProbeAddress(session, 9).has_value());
}

// The quick wait: four type answers (7 bytes) at the line's speed plus 20 ms,
// unless the registry sets QuickSearchWait.
TEST_F(QuickSearch, WaitFollowsTheLineSpeedOrTheRegistry)
{
    struct TCase {
        int Speed;
        uint8_t StopBits; // the session's stop-bit field: 0 one, 2 two
        int Registry;     // 0 = not set
        int Expected;
    };
    const TCase cases[] = {
        {9600, 0, 0, 50},   // 4 x 7 x 10 / 9600 s = 29.2 ms
        {115200, 0, 0, 23}, // 2.4 ms
        {9600, 2, 0, 53},   // 11 bits a byte: 32.1 ms
        {1200, 0, 0, 254},
        {9600, 0, 120, 120},
    };
    const QString rs = QString::fromLatin1(RSRegistryKey);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Speed);
        ResetRegistry();
        if (c.Registry)
            WriteRegInt(rs, QStringLiteral("QuickSearchWait"), c.Registry);
        TRSSession session;
        session.SpeedRSS = c.Speed;
        session.PortDC.StopBits = c.StopBits;
        EXPECT_EQ(QuickTypeAnswerWaitMs(session), c.Expected);
    }
}

} // namespace
} // namespace n4100test
