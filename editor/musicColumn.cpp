#include "musicColumn.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audioDecoder.h"
#include "beatTracker.h"
#include "audioPlayer.h"
#include "regularFile.h"
#include "spectrumAnalyser.h"

namespace {
constexpr int CHANNELS = audioFormat::CHANNELS;

// Whether a music file opens as a file, and if not why, before the decoder
// (which only says that it failed) gets to it: missing, a folder, a pipe,
// no permission.
Result<> checkOpens(const std::string& path)
{
    const Result<int> opened = openRegularFile(path);
    if (opened) {
        close(*opened);
        return {};
    }
    const std::string& why = opened.error().reason;
    if (why == std::strerror(EISDIR))
        return failed("it is a folder");
    return failed(why == std::strerror(ENOENT) ? "no such file" : why);
}
}

int MusicColumn::level(double amplitude)
{
    if (!(amplitude > 0.0))
        return 0;
    double db = 20.0 * std::log10(amplitude);
    if (db < FLOOR_DB)
        return 0;
    // Anything above the floor shows, however little.
    double scaled = std::ceil((db - FLOOR_DB) / (CEILING_DB - FLOOR_DB) * MAX_LEVEL);
    return std::clamp(static_cast<int>(scaled), 1, MAX_LEVEL);
}

Result<> MusicColumn::open(const std::string& path, int rowRate)
{
    spans.clear();
    rows = 0;
    if (rowRate < 1)
        return failed("no rows to measure at " + std::to_string(rowRate) + " rows a second");
    if (Result<> opens = checkOpens(path); !opens)
        return opens;
    const Result<std::vector<std::int16_t>> decoded = audioPlayer::decodeFile(path.c_str());
    if (!decoded)
        return failed("not audio, or no sound in it (it reads MP3, WAV, FLAC and Ogg)");
    const std::vector<std::int16_t>& samples = *decoded;
    const int64_t frames = static_cast<int64_t>(samples.size() / CHANNELS);
    const int64_t rate = audioPlayer::OUTPUT_RATE;
    // Row r covers frames [r * rate / rowRate, (r + 1) * rate / rowRate): the
    // runner's own clock, so a row here is the row the demo shows. A span is
    // whole rows, so its edges are rows' edges too.
    rows = (frames * rowRate + rate - 1) / rate;
    rowsPerSpan = (rowRate + SPANS_PER_SECOND - 1) / SPANS_PER_SECOND;
    const int64_t spanTotal = (rows + rowsPerSpan - 1) / rowsPerSpan;
    spans.resize(static_cast<size_t>(spanTotal));

    audioPlayer::SpectrumAnalyser analyser;
    std::vector<float> spectrum(audioPlayer::SPECTRUM_SIZE);
    const int splitBin = static_cast<int>(SPLIT_HZ * 2 * audioPlayer::SPECTRUM_SIZE / rate);
    for (int64_t span = 0; span < spanTotal; ++span) {
        int64_t first = span * rowsPerSpan * rate / rowRate;
        int64_t last = std::min(frames, (span + 1) * rowsPerSpan * rate / rowRate);
        // How loud: the mean square over exactly this span's frames, so a
        // silent row next to a loud one stays empty.
        double sum = 0.0;
        for (int64_t frame = first; frame < last; ++frame) {
            double mono = (samples[2 * frame] + samples[2 * frame + 1]) / 65536.0;
            sum += mono * mono;
        }
        if (last <= first || sum == 0.0)
            continue;
        double rms = std::sqrt(sum / static_cast<double>(last - first));
        // Where: the share of the spectrum's energy below the split, from the
        // analysis the runner's live spectrum uses.
        analyser.analyse(samples.data(), frames, (first + last) / 2, spectrum.data());
        double low = 0.0, high = 0.0;
        for (int bin = 0; bin < audioPlayer::SPECTRUM_SIZE; ++bin)
            (bin < splitBin ? low : high) += static_cast<double>(spectrum[bin]) * spectrum[bin];
        double lowShare = low + high > 0.0 ? low / (low + high) : 0.5;
        spans[static_cast<size_t>(span)] = {static_cast<uint8_t>(level(rms * std::sqrt(lowShare))),
                                            static_cast<uint8_t>(level(rms * std::sqrt(1.0 - lowShare)))};
    }
    // Row r holds the times [r, r + 1) / rowRate, as the runner's clock counts them.
    beatRows.clear();
    for (const double second : hearBeats(samples).seconds)
        beatRows.push_back(static_cast<int64_t>(std::floor(second * rowRate)));
    return {};
}

bool MusicColumn::beatHeardAt(int64_t row) const
{
    return std::binary_search(beatRows.begin(), beatRows.end(), row);
}

MusicColumn::Levels MusicColumn::at(int64_t row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return spans[static_cast<size_t>(row / rowsPerSpan)];
}
