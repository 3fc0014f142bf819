/*
 * Tests TSerialPortList against a fake sysfs tree and a registry file kept in a temporary
 * directory. The fixture builds class/tty entries, some as real directories and some as links into
 * devices/platform, with or without a type file and a device/driver directory. AddExplicit writes
 * path-to-COM entries under SerialCommKey. The tests check which ttys are detected and in what
 * order, how COM numbers are handed out around explicit entries, GetComName lookups, the empty
 * case, and how StableSerialName maps devices to by-id links.
 */
#include "platform/SerialPortList.h"

#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using TEntries = QList<QPair<QString, QString>>;

// A fake sysfs: class/tty entries, some as links into devices/ like the real one.
class SerialPortListTest : public ::testing::Test {
protected:
    // Recreated for each test, so sysfs and registry never carry over between tests; the registry
    // file only exists once AddExplicit writes to it.
    QTemporaryDir dir;
    QString sys() const { return dir.filePath(QStringLiteral("sys")); }
    QString reg() const { return dir.filePath(QStringLiteral("registry.reg")); }

    // type < 0: no "type" file. driver: create device/driver.
    void AddTty(const QString &name, int type = -1, bool driver = false, bool asLink = false)
    {
        // With asLink the directory lives under devices/platform and class/tty holds a symlink to
        // it, the way USB and ACM entries look in a real sysfs.
        const QString real = asLink ? sys() + QStringLiteral("/devices/platform/") + name
                                    : sys() + QStringLiteral("/class/tty/") + name;
        ASSERT_TRUE(QDir().mkpath(real));
        // The class/tty directory must exist before the link is created in it; mkpath does nothing
        // when it is already there.
        ASSERT_TRUE(QDir().mkpath(sys() + QStringLiteral("/class/tty")));
        if (asLink) {
            ASSERT_TRUE(QFile::link(real, sys() + QStringLiteral("/class/tty/") + name));
        }
        if (type >= 0) {
            QFile f(real + QStringLiteral("/type"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Written the way sysfs does, as a decimal number and a newline: type 4 gives "4\n".
            f.write(QByteArray::number(type) + "\n");
        }
        if (driver) {
            ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/device/driver")));
        }
    }

    void AddExplicit(const QString &path, const QString &portName)
    {
        // The key is created if missing, and each call adds one device path with its COM name.
        TRegistry r(reg());
        ASSERT_TRUE(r.OpenKey(QLatin1String(TSerialPortList::SerialCommKey), true));
        ASSERT_TRUE(r.WriteString(path, portName));
    }

    void SetUp() override
    {
        // Eight of these twelve are expected to be detected. tty0, ttyS1 with type 0, ttyS3 with
        // neither type nor driver, and the unnumbered ttyUSBx are expected to be left out, while
        // ttyAMA0 and rfcomm0 are kept with no type or driver at all.
        AddTty(QStringLiteral("tty0"));                      // virtual console
        AddTty(QStringLiteral("ttyS0"), 4, true);
        AddTty(QStringLiteral("ttyS1"), 0, true);            // 8250 slot without hardware
        AddTty(QStringLiteral("ttyS10"), 4, true);
        AddTty(QStringLiteral("ttyS2"), -1, true);           // no type file, real driver
        AddTty(QStringLiteral("ttyS3"));                     // no type, no driver
        AddTty(QStringLiteral("ttyUSB1"), -1, false, true);
        AddTty(QStringLiteral("ttyUSB0"), -1, false, true);
        AddTty(QStringLiteral("ttyACM0"), -1, false, true);
        AddTty(QStringLiteral("ttyUSBx"));                   // not a numbered device
        AddTty(QStringLiteral("rfcomm0"));
        AddTty(QStringLiteral("ttyAMA0"));
    }
};

TEST_F(SerialPortListTest, DetectedDevicesAreNumberedByFamilyThenNumber)
{
    TSerialPortList list(sys(), reg());
    // Families come in the order ttyS, ttyUSB, ttyACM, ttyAMA, rfcomm, and numbers inside a family
    // sort by value. So ttyS10 follows ttyS2, and ttyUSB0 comes before ttyUSB1 although it was
    // added later.
    EXPECT_EQ(list.DetectedDevices(),
              (QStringList{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                           "/dev/ttyAMA0", "/dev/rfcomm0"}));
    // With no registry, COM numbers run from 1 in the detected order.
    const TEntries expected{{"/dev/ttyS0", "COM1"},   {"/dev/ttyS2", "COM2"},   {"/dev/ttyS10", "COM3"},
                            {"/dev/ttyUSB0", "COM4"}, {"/dev/ttyUSB1", "COM5"}, {"/dev/ttyACM0", "COM6"},
                            {"/dev/ttyAMA0", "COM7"}, {"/dev/rfcomm0", "COM8"}};
    EXPECT_EQ(list.SerialCommEntries(), expected);
}

TEST_F(SerialPortListTest, ExplicitEntriesWinAndTheirNumbersAreSkipped)
{
    AddExplicit(QStringLiteral("/dev/ttyUSB1"), QStringLiteral("COM2"));
    AddExplicit(QStringLiteral("/dev/ttyV0"), QStringLiteral("COM9"));
    AddExplicit(QStringLiteral("/dev/ttyS0"), QStringLiteral("COM150"));
    TSerialPortList list(sys(), reg());
    // Traced: explicit entries come first with their own names, including /dev/ttyV0, which is not
    // in sysfs. The other detected devices, without ttyUSB1 and ttyS0, take the lowest free
    // numbers, skipping 2 and 9, so ttyS2 is COM1, ttyS10 COM3 and rfcomm0 COM7.
    const TEntries expected{{"/dev/ttyUSB1", "COM2"},  {"/dev/ttyV0", "COM9"},   {"/dev/ttyS0", "COM150"},
                            {"/dev/ttyS2", "COM1"},    {"/dev/ttyS10", "COM3"},  {"/dev/ttyUSB0", "COM4"},
                            {"/dev/ttyACM0", "COM5"},  {"/dev/ttyAMA0", "COM6"}, {"/dev/rfcomm0", "COM7"}};
    EXPECT_EQ(list.SerialCommEntries(), expected);
}

TEST_F(SerialPortListTest, GetComNameGivesTheDevicePath)
{
    AddExplicit(QStringLiteral("/dev/ttyUSB1"), QStringLiteral("COM2"));
    TSerialPortList list(sys(), reg());
    // With ttyUSB1 fixed at COM2, ttyS0 keeps COM1 and ttyS2 moves to COM3. COM9 is not assigned,
    // and 0 and -1 are not COM numbers, so all three give an empty path.
    const struct {
        int n;
        const char *path;
    } cases[] = {{1, "/dev/ttyS0"}, {2, "/dev/ttyUSB1"}, {3, "/dev/ttyS2"}, {7, "/dev/ttyAMA0"},
                 {9, ""},           {0, ""},             {-1, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(list.GetComName(c.n), QString::fromLatin1(c.path)) << "COM" << c.n;
}

TEST_F(SerialPortListTest, NoSysfsAndNoRegistryGiveAnEmptyList)
{
    // A sysfs root that does not exist and a registry file that was never written.
    TSerialPortList list(dir.filePath(QStringLiteral("nowhere")), reg());
    EXPECT_TRUE(list.SerialCommEntries().isEmpty());
    EXPECT_TRUE(list.GetComName(1).isEmpty());
}

// A stable by-id link in the registry keeps its COM number: the device it
// points to is not numbered again, and the others move up around it.
TEST_F(SerialPortListTest, ByIdEntryKeepsItsNumberAndHidesItsDevice)
{
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    ASSERT_TRUE(QDir().mkpath(byId));
    const QString adapter = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0");
    const QString other = byId + QStringLiteral("/usb-Prolific_PL2303-if00-port0");
    // The links point at /dev paths that need not exist here; only the link target is compared.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB1"), adapter));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB0"), other));
    AddExplicit(adapter, QStringLiteral("COM4"));
    TSerialPortList list(sys(), reg());
    // The explicit entry fixes COM4 and drops ttyUSB1, its target. The others count 1, 2, 3, then
    // skip 4, so ttyUSB0 becomes COM5.
    const TEntries expected{{adapter, "COM4"},        {"/dev/ttyS0", "COM1"},   {"/dev/ttyS2", "COM2"},
                            {"/dev/ttyS10", "COM3"},  {"/dev/ttyUSB0", "COM5"}, {"/dev/ttyACM0", "COM6"},
                            {"/dev/ttyAMA0", "COM7"}, {"/dev/rfcomm0", "COM8"}};
    EXPECT_EQ(list.SerialCommEntries(), expected);
    EXPECT_EQ(list.GetComName(4), adapter);

    // The stable name of each device, for the COM menu.
    EXPECT_EQ(StableSerialName(QStringLiteral("/dev/ttyUSB0"), byId), other);
    EXPECT_EQ(StableSerialName(QStringLiteral("/dev/ttyUSB1"), byId), adapter);
    EXPECT_EQ(StableSerialName(adapter, byId), adapter);
    EXPECT_EQ(StableSerialName(QStringLiteral("/dev/ttyS0"), byId), QString());
    EXPECT_EQ(StableSerialName(QStringLiteral("/dev/ttyUSB0"), dir.filePath(QStringLiteral("none"))), QString());
}

}  // namespace
