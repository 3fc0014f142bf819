#pragma once
// Tones of the sound preview. The preview speaks to one small interface; the
// program's implementation plays a generated sine through the default audio
// output, and tests put a recorder in its place.

#include <QByteArray>

#include <memory>

class TTonePlayer {
public:
    virtual ~TTonePlayer() = default;
    // Starts a tone of hz for ms milliseconds and returns at once; a tone
    // still sounding is cut off by the new one.
    virtual void Beep(int hz, int ms) = 0;
    // Silences a tone that is still sounding.
    virtual void Stop() = 0;
    // Whether a tone can be heard at all (false: no audio output).
    virtual bool CanPlay() { return true; }
};

// Plays nothing.
class TSilentTonePlayer final : public TTonePlayer {
public:
    void Beep(int, int) override {}
    void Stop() override {}
    bool CanPlay() override { return false; }
};

// The tone player of the program: the default audio output when the build has
// Qt Multimedia and the machine has an output device, silence otherwise. The
// device is opened at the first tone; a machine without one stays quiet and
// the preview runs on as usual.
std::unique_ptr<TTonePlayer> NewSpeakerTonePlayer();

// Signed 16-bit little-endian PCM of a sine of hz lasting ms, at sampleRate,
// the same sample in each of channels. The first and last 3 ms fade in and
// out so that a tone starts and ends without a click.
QByteArray SinePcm(int hz, int ms, int sampleRate, int channels = 1);
