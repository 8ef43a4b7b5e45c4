/*
 * Writes tones to sound files, encodes them with an outside program, and reads and compares tempos
 * for the audio tests. writeNativeWav fixes the format and leaves the synthesis to writeSound.
 * Failure comes back as false, or as 0 from midiTempo, so callers must check the result.
 */
#include "soundFixture.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "audioFormat.h"

bool writeSound(const std::string& path, int format, int rate, int channels, const std::vector<Tone>& tones)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // full scale must not wrap around
    bool ok = true;
    for (const Tone& tone : tones) {
        const long frames = std::lround(tone.seconds * rate);
        std::vector<float> samples(std::size_t(frames) * channels);
        // The index restarts with each tone, so every tone begins at phase zero. At 44,100 Hz,
        // 0.02 s gives 882 frames.
        for (long i = 0; i < frames; ++i) {
            const double value = tone.amplitude * std::sin(2.0 * M_PI * tone.frequency * double(i) / rate);
            for (int c = 0; c < channels; ++c)
                samples[std::size_t(i) * channels + c] = float(value);
        }
        // After a short write the remaining tones are skipped, but the loop still ends at
        // sf_close, which must run either way.
        ok = ok && sf_writef_float(file, samples.data(), frames) == frames;
    }
    return sf_close(file) == 0 && ok;
}

bool writeNativeWav(const std::string& path, const std::vector<Tone>& tones)
{
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, audioFormat::SAMPLE_RATE, audioFormat::CHANNELS, tones);
}

bool encodeMp3(const std::string& wavPath, const std::string& mp3Path)
{
    const char* argv[] = {LAME_PROGRAM, "--quiet", wavPath.c_str(), mp3Path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, LAME_PROGRAM, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void useSilentOutputUnlessChosen()
{
    // The final 0 keeps a value already in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

const std::string PACKAGED_SONGS = "/usr/share/games/fretsonfire/data/songs/sectoid/";

double midiTempo(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("\xff\x51\x03");
    // All three data bytes after the marker must be present, or byte() would read past the end.
    if (at == std::string::npos || at + 6 > bytes.size())
        return 0.0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + 3 + i]); };
    // Bytes 07 A1 20 make 500,000 microseconds a quarter note, hence 120 beats a minute.
    return 60e6 / double(byte(0) << 16 | byte(1) << 8 | byte(2));
}

bool sameTempo(double heard, double truth)
{
    // The tolerance stays one beat at each multiple: for 175, 86.5 to 88.5 passes, as does 349 to
    // 351.
    for (const double multiple : {0.5, 1.0, 2.0})
        if (std::abs(heard - truth * multiple) <= 1.0)
            return true;
    return false;
}
