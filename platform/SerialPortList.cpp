/*
 * Builds the list of serial ports with their COM names by merging two sources. The registry key
 * named by SerialCommKey maps device paths to COM names and is taken as it stands. Devices found
 * under the sysfs tty class, in family order and numerically within a family, are then added
 * unless the registry already lists them or the device a listed link points to, each taking the
 * lowest COM number not yet used. GetComName searches that merged list, and StableSerialName maps
 * a device to its link in a by-id directory.
 */
#include "platform/SerialPortList.h"

#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {

// Device families in numbering order.
const char *const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};

// A ttyS slot has hardware behind it when its port type is known.
bool HasSerialHardware(const QString &ttyDir)
{
    // A readable type file decides alone: "0" means an empty slot. Only when it cannot be read
    // does a bound driver count as hardware.
    QFile type(ttyDir + QStringLiteral("/type"));
    if (type.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int value = QString::fromLatin1(type.readAll()).trimmed().toInt(&ok);
        return ok && value != 0;
    }
    return QFileInfo::exists(ttyDir + QStringLiteral("/device/driver"));
}

// Number n of "COMn" (any case), 0 when the text is not of that form.
int ComNumber(const QString &portName)
{
    // The name is trimmed first, so " com12" gives 12; "COM0" and a number too large for int also
    // give 0, the same as no match.
    static const QRegularExpression re(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(portName.trimmed());
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok ? n : 0;
}

}  // namespace

// An empty registryFile means the registry's default store path.
TSerialPortList::TSerialPortList(const QString &sysRoot, const QString &registryFile)
    : fSysRoot(sysRoot), fRegistryFile(registryFile.isEmpty() ? TRegistryStore::DefaultPath() : registryFile)
{
}

QStringList TSerialPortList::DetectedDevices() const
{
    const QString classDir = fSysRoot + QStringLiteral("/class/tty");
    const QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    QStringList devices;
    for (const char *family : kFamilies) {
        const QRegularExpression re(QStringLiteral("^%1([0-9]+)$").arg(QLatin1String(family)));
        QList<QPair<int, QString>> found;
        for (const QString &name : names) {
            const auto m = re.match(name);
            if (!m.hasMatch())
                continue;
            // Only ttyS slots are checked, since the kernel lists ttyS entries whether or not a
            // port exists; other families are listed as found.
            if (QLatin1String(family) == QLatin1String("ttyS") && !HasSerialHardware(classDir + u'/' + name))
                continue;
            found.append({m.captured(1).toInt(), name});
        }
        // Pairs sort by their number first, so ttyS2 comes before ttyS10, which plain name order
        // would reverse.
        std::sort(found.begin(), found.end());
        for (const auto &f : found)
            devices.append(QStringLiteral("/dev/") + f.second);
    }
    return devices;
}

namespace {

// Where a symbolic link points (made absolute); empty when path is no link.
QString LinkTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return QString();
    return QDir::cleanPath(info.symLinkTarget());
}

} // namespace

QList<QPair<QString, QString>> TSerialPortList::SerialCommEntries() const
{
    QList<QPair<QString, QString>> entries;
    QSet<int> usedNumbers;
    QStringList listedPaths;
    TRegistry reg(fRegistryFile);
    if (reg.OpenKeyReadOnly(QLatin1String(SerialCommKey))) {
        for (const QString &path : reg.GetValueNames()) {
            // Value names are device paths and their data the COM names; the default value (empty
            // name) and values of other kinds are skipped.
            if (reg.GetDataType(path) != TRegDataType::rdString || path.isEmpty())
                continue;
            const QString portName = reg.ReadString(path);
            entries.append({path, portName});
            listedPaths.append(path);
            // A stable link stands for the device it points to.
            const QString target = LinkTarget(path);
            if (!target.isEmpty())
                listedPaths.append(target);
            if (const int n = ComNumber(portName))
                usedNumbers.insert(n);
        }
    }
    // Numbers are handed out lowest first, skipping used ones: with COM1 and COM3 in the registry,
    // two unlisted devices get COM2 and COM4.
    int next = 1;
    for (const QString &device : DetectedDevices()) {
        // Compared without regard to case, against both the registry's paths and the devices their
        // links point to.
        if (listedPaths.contains(device, Qt::CaseInsensitive))
            continue;
        while (usedNumbers.contains(next))
            ++next;
        entries.append({device, QStringLiteral("COM%1").arg(next)});
        usedNumbers.insert(next);
    }
    return entries;
}

QString TSerialPortList::GetComName(int n) const
{
    // The registry and sysfs are read anew on each call; n of zero or below never matches, and the
    // first entry with that number wins.
    for (const auto &entry : SerialCommEntries())
        if (n > 0 && ComNumber(entry.second) == n)
            return entry.first;
    return QString();
}

QList<QPair<QString, QString>> SerialCommEntries() { return TSerialPortList().SerialCommEntries(); }

QString GetComName(int n) { return TSerialPortList().GetComName(n); }

QString StableSerialName(const QString &devicePath, const QString &byIdDir)
{
    if (devicePath.isEmpty())
        return QString();
    const QDir dir(byIdDir);
    // A path that already lies directly in the by-id directory and is a link is returned
    // unchanged.
    if (QFileInfo(devicePath).absolutePath() == dir.absolutePath() && QFileInfo(devicePath).isSymLink())
        return devicePath;
    const QString device = QDir::cleanPath(devicePath);
    // Links are scanned in name order, so when several point at the same device the first name
    // wins; no match gives an empty string.
    for (const QFileInfo &link : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (link.isSymLink() && QDir::cleanPath(link.symLinkTarget()) == device)
            return link.absoluteFilePath();
    return QString();
}
