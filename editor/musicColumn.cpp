#include "musicColumn.h"

#include <algorithm>
#include <cmath>

#include "audioDecoder.h"
#include "audioPlayer.h"
#include "spectrumAnalyser.h"

namespace {
constexpr int CHANNELS = 2;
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

bool MusicColumn::open(const std::string& path, int rowRate)
{
    rows.clear();
    std::vector<std::int16_t> samples;
    if (rowRate < 1 || !audioPlayer::decodeFile(path.c_str(), samples))
        return false;
    const int64_t frames = static_cast<int64_t>(samples.size() / CHANNELS);
    const int64_t rate = audioPlayer::OUTPUT_RATE;
    // Row r covers frames [r * rate / rowRate, (r + 1) * rate / rowRate): the
    // runner's own clock, so a row here is the row the demo shows.
    const int64_t rowTotal = (frames * rowRate + rate - 1) / rate;
    rows.resize(static_cast<size_t>(rowTotal));

    audioPlayer::SpectrumAnalyser analyser;
    std::vector<float> spectrum(audioPlayer::SPECTRUM_SIZE);
    const int splitBin = static_cast<int>(SPLIT_HZ * 2 * audioPlayer::SPECTRUM_SIZE / rate);
    for (int64_t row = 0; row < rowTotal; ++row) {
        int64_t first = row * rate / rowRate;
        int64_t last = std::min(frames, (row + 1) * rate / rowRate);
        // How loud: the mean square over exactly this row's frames, so a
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
        rows[static_cast<size_t>(row)] = {static_cast<uint8_t>(level(rms * std::sqrt(lowShare))),
                                          static_cast<uint8_t>(level(rms * std::sqrt(1.0 - lowShare)))};
    }
    return true;
}

MusicColumn::Levels MusicColumn::at(int64_t row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return rows[static_cast<size_t>(row)];
}
