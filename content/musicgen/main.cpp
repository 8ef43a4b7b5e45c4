// Writes the demo's music, "Mirelune", as a 16-bit stereo WAV file. The MP3 in
// res/music is this file encoded with lame (see README.md).

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>

#include "dsp.h"
#include "replaceFile.h"
#include "report.h"
#include "score.h"

namespace {
constexpr std::string_view PROGRAM = "musicgen";

// The lead's echo falls three sixteenths later, off the beat, on the other side.
constexpr long LEAD_ECHO_FRAMES = 3 * 3780;
constexpr float HEADROOM = 0.89f;  // about -1 dBFS, room for the MP3 encoder's overshoot
// The loudest peak enters the soft clip here: only the rare pile-ups of kick,
// bass and crash get rounded, the rest passes almost untouched.
constexpr float CLIP_DRIVE = 1.5f;

Mix masterOf(Buses& buses)
{
    buses.lead.pingPongDelay(LEAD_ECHO_FRAMES, 0.45f, 0.35f);
    buses.lead.mixInto(buses.music);
    Mix master(buses.drums.frames());
    buses.drums.mixInto(master);
    buses.music.mixInto(master, buses.duck);
    master.scale(CLIP_DRIVE / master.peak());
    for (size_t i = 0; i < master.left.size(); ++i) {
        master.left[i] = std::tanh(master.left[i]);
        master.right[i] = std::tanh(master.right[i]);
    }
    master.scale(HEADROOM / master.peak());
    return master;
}

bool writeWav(const char* path, const Mix& mix)
{
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = audioFormat::CHANNELS;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // libsndfile writes by name: into the replacement's temporary, so an
    // earlier WAV stays whole until the new one is.
    FileReplacement replacement;
    if (const Result<> begun = replacement.begin(path); !begun) {
        report(Severity::error, PROGRAM, begun.error().reason);
        return false;
    }
    SNDFILE* file = sf_open(replacement.temporary().c_str(), SFM_WRITE, &info);
    if (!file) {
        report(Severity::error, PROGRAM, std::string("cannot create ") + path + ": " + sf_strerror(nullptr));
        return false;
    }
    std::vector<float> interleaved(2 * mix.left.size());
    for (size_t i = 0; i < mix.left.size(); ++i) {
        interleaved[2 * i] = mix.left[i];
        interleaved[2 * i + 1] = mix.right[i];
    }
    sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(mix.left.size()));
    sf_close(file);
    if (written != static_cast<sf_count_t>(mix.left.size())) {
        report(Severity::error, PROGRAM, std::string("short write to ") + path);
        return false;
    }
    if (const Result<> placed = replacement.commit(); !placed) {
        report(Severity::error, PROGRAM, placed.error().reason);
        return false;
    }
    return true;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    if (argc != 2) {
        report(Severity::error, "", "usage: musicgen <output.wav>");
        return 2;
    }
    Buses buses(songFrames());
    composeSong(buses);
    return writeWav(argv[1], masterOf(buses)) ? 0 : 1;
}
