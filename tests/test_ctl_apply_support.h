#pragma once
// What the n4100ctl apply tests share: simulated devices on a pseudo-terminal
// that the tool opens itself, a template file, and checks of device memory.

#include "support/CtlRun.h"
#include "test_device_support.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/OneWireCrc.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"

#include <QFile>
#include <QTemporaryDir>

namespace n4100test {

using TRun = n4100test::TCtlRun;

inline TCodeBytes ValidCode(uint8_t serial)
{
    TCodeBytes code{0x01, serial, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    return code;
}

class CtlApply : public DeviceBusTest {
protected:
    QStringList Device() const
    {
        return {QStringLiteral("--device"), QString::fromStdString(Line->DevicePath())};
    }

    // The template: the base configuration of an N4100-VD with a partition
    // number and a code of its own, so that every device gets a write.
    QString WriteTemplate(TConfigImage &templ)
    {
        templ.Image = BaseImage();
        templ.Model = TDeviceModel::VD;
        templ.Loaded = true;
        templ.SetPartitionNumber(0, 100);
        templ.SetPartitionNumber(5, 106);
        templ.SetCode(1, ValidCode(0x11));
        const QString path = Dir.filePath(QStringLiteral("template.vconf"));
        EXPECT_EQ(SaveConfigFile(templ, path), TSaveResult::Ok);
        return path;
    }

    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    void ExpectDeviceHolds(uint8_t a, const TConfigImage &expected)
    {
        const TImageBytes memory = Bus.WithDevice(a, [](SimDevice &d) { return d.Memory; });
        for (int n = 0; n < ConfigSize; ++n)
            if (InUsedMap(n)) {
                ASSERT_EQ(memory[n], expected.Image[n]) << "address " << int(a) << ", offset " << n;
            }
        const auto codes = Bus.WithDevice(a, [](SimDevice &d) { return d.Codes; });
        for (int k = 1; k <= CodeCount; ++k)
            EXPECT_EQ(codes[static_cast<size_t>(k - 1)], expected.Code(k)) << "address " << int(a) << ", code " << k;
    }

    bool AnythingWritten() const
    {
        for (const TSimLogEntry &entry : Bus.Log())
            if (entry.Command == CmdMemoryWrite || entry.Command == CmdCodeWrite)
                return true;
        return false;
    }

    QTemporaryDir Dir;
};

} // namespace n4100test
