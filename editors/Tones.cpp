/*
 * Generates tone samples and, in builds with Qt Multimedia, plays them on the default audio
 * output; other builds hand out a silent player. The player opens the output on first use and
 * remembers a failure, so it never looks again. It plays each tone from an in-memory buffer,
 * cutting off the tone before it.
 */
#include "editors/Tones.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(N4100_HAVE_MULTIMEDIA)
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QLoggingCategory>
#include <QMediaDevices>
#endif

QByteArray SinePcm(int hz, int ms, int sampleRate, int channels)
{
    // Any argument that is zero or negative gives an empty array.
    if (hz <= 0 || ms <= 0 || sampleRate <= 0 || channels <= 0)
        return {};
    // The frame count is truncated: 44100 Hz for 125 ms gives 5512 frames.
    const qint64 frames = qint64(sampleRate) * ms / 1000;
    // The fade is 3 ms of frames, but at most half the tone and at least one frame. That is 132
    // frames at 44100 Hz, and a 2-frame tone gets a 1-frame fade.
    const qint64 fade = std::max<qint64>(1, std::min<qint64>(qint64(sampleRate) * 3 / 1000, frames / 2));
    // The peak is 60 % of the largest 16-bit sample, so the rounded value always fits in qint16.
    constexpr double Amplitude = 0.6 * 32767;
    QByteArray pcm(int(frames * channels * 2), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(pcm.data());
    for (qint64 n = 0; n < frames; ++n) {
        double gain = 1.0;
        if (n < fade)
            gain = double(n) / double(fade);
        else if (frames - 1 - n < fade)
            gain = double(frames - 1 - n) / double(fade);
        const double phase = 2.0 * std::numbers::pi * double(hz) * double(n) / double(sampleRate);
        const auto sample = qint16(std::lround(Amplitude * gain * std::sin(phase)));
        // Frames are interleaved: the same sample is written once per channel, two bytes each.
        for (int c = 0; c < channels; ++c, out += 2)
            qToLittleEndian<qint16>(sample, out);
    }
    return pcm;
}

#if defined(N4100_HAVE_MULTIMEDIA)

namespace {

Q_LOGGING_CATEGORY(TonesLog, "n4100.tones", QtWarningMsg)

// While the audio output is looked for, the sound server's own complaints
// (no server running, as on a machine without sound) are kept off the
// console: a missing speaker only means a silent preview.
QtMessageHandler ProbeOuter = nullptr;

void QuietProbe(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only messages that look like the sound server's are dropped; all others go on to the handler
    // that was installed before.
    if (message.startsWith(QLatin1String("PulseAudioService")) || message.contains(QLatin1String("pa_context")))
        return;
    if (ProbeOuter)
        ProbeOuter(type, context, message);
}

QAudioDevice DefaultOutputQuietly()
{
    // The filter is installed only around the device lookup, and the previous handler is restored
    // right after.
    ProbeOuter = qInstallMessageHandler(QuietProbe);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    qInstallMessageHandler(ProbeOuter);
    ProbeOuter = nullptr;
    return device;
}

class TAudioTonePlayer final : public TTonePlayer {
public:
    ~TAudioTonePlayer() override { Stop(); }

    void Beep(int hz, int ms) override
    {
        if (!OpenOutput())
            return;
        // The previous tone is stopped and the buffer closed before its data is replaced.
        Stop();
        FBuffer.setData(SinePcm(hz, ms, FFormat.sampleRate(), FFormat.channelCount()));
        FBuffer.open(QIODevice::ReadOnly);
        FSink->start(&FBuffer);
    }

    bool CanPlay() override { return OpenOutput(); }

    void Stop() override
    {
        if (FSink)
            FSink->stop();
        if (FBuffer.isOpen())
            FBuffer.close();
    }

private:
    // Opens the default output once; false (and silence from then on) when
    // there is none or it takes no 16-bit samples.
    bool OpenOutput()
    {
        if (FSink)
            return true;
        if (FUnavailable)
            return false;
        // Set before the attempt, so every early return leaves the output marked unavailable. Only
        // success clears it, so the device is looked for only once.
        FUnavailable = true;
        const QAudioDevice device = DefaultOutputQuietly();
        if (device.isNull()) {
            qCDebug(TonesLog, "no audio output: the sound preview stays silent");
            return false;
        }
        QAudioFormat format;
        format.setSampleFormat(QAudioFormat::Int16);
        format.setSampleRate(44100);
        format.setChannelCount(1);
        // Falls back to the device's preferred rate and channel count but keeps 16-bit samples,
        // the only format SinePcm writes.
        if (!device.isFormatSupported(format)) {
            const QAudioFormat preferred = device.preferredFormat();
            format.setSampleRate(preferred.sampleRate());
            format.setChannelCount(preferred.channelCount());
            if (!device.isFormatSupported(format)) {
                qCDebug(TonesLog, "the audio output takes no 16-bit samples: the sound preview stays silent");
                return false;
            }
        }
        FFormat = format;
        FSink = std::make_unique<QAudioSink>(device, format);
        FUnavailable = false;
        return true;
    }

    QAudioFormat FFormat;
    QBuffer FBuffer; // declared before the sink, which reads it until destroyed
    std::unique_ptr<QAudioSink> FSink;
    bool FUnavailable = false;
};

} // namespace

std::unique_ptr<TTonePlayer> NewSpeakerTonePlayer()
{
    return std::make_unique<TAudioTonePlayer>();
}

#else

std::unique_ptr<TTonePlayer> NewSpeakerTonePlayer()
{
    return std::make_unique<TSilentTonePlayer>();
}

#endif
