#pragma once
// The serial port list: the registry key "hardware\devicemap\serialcomm" as
// the program sees it. Each entry pairs a device path (the value name) with a
// port name "COM" + n (the value's text).
//
// The list is built from two sources:
//
// (a) the serial devices that exist on this machine, found under
//     <sys>/class/tty. Taken are the devices with a real driver:
//       ttyS<n>    only when their port type is known: the "type" file holds a
//                  number other than 0 (0 = unknown port, which the kernel
//                  reports for the many 8250 slots without hardware); without
//                  a "type" file, when "device/driver" exists;
//       ttyUSB<n>, ttyACM<n>, ttyAMA<n>, rfcomm<n>  whenever they are listed.
//     Their device path is "/dev/" + name. They are numbered COM1, COM2, ...
//     in this order: every ttyS by number, then every ttyUSB, then ttyACM,
//     ttyAMA and rfcomm, each by number. So with ttyS0, ttyS1, ttyUSB0 and
//     ttyACM0 present: COM1 = /dev/ttyS0, COM2 = /dev/ttyS1, COM3 = /dev/ttyUSB0,
//     COM4 = /dev/ttyACM0. The numbers depend on what is plugged in; a port
//     that must keep its number gets an explicit entry.
//
// (b) explicit entries in the registry store under HKEY_LOCAL_MACHINE
//     "HARDWARE\DEVICEMAP\SERIALCOMM": value name = device path, string data =
//     port name (normally "COM" + n). They take precedence: a device path
//     listed there is not numbered again, and the COM numbers they use are
//     skipped when the detected devices are numbered.
//
// The list holds the explicit entries first, in registry order, then the
// detected devices in numbering order.
//
// An explicit entry may name a stable link such as
// /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0: the adapter
// then keeps its COM number whatever else is plugged in, and the device the
// link points to (/dev/ttyUSB0) is not numbered again.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TSerialPortList {
public:
    static constexpr const char *SerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

    // sysRoot: the sysfs mount ("/sys"); registryFile: the registry store
    // (empty = the machine registry file).
    explicit TSerialPortList(const QString &sysRoot = QStringLiteral("/sys"), const QString &registryFile = QString());

    // The value list of the key: (device path, port name).
    QList<QPair<QString, QString>> SerialCommEntries() const;
    // Device path of port COM n; empty when no entry has that name.
    QString GetComName(int n) const;

    // Source (a) alone, device paths in numbering order.
    QStringList DetectedDevices() const;

private:
    QString fSysRoot;
    QString fRegistryFile;
};

// The stable name of a serial device: the link under byIdDir that points to
// devicePath (devicePath itself when it is such a link); empty when none does.
QString StableSerialName(const QString &devicePath,
                         const QString &byIdDir = QStringLiteral("/dev/serial/by-id"));

// The list of this machine (real /sys, machine registry file).
QList<QPair<QString, QString>> SerialCommEntries();
QString GetComName(int n);
