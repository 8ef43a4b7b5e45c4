#include "beatTracker.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

#include "audioFormat.h"

namespace {
// 23 ms windows, as aubio's own, but hops of 1.5 ms instead of its 11.6: the
// tracker spaces its beats by whole hops, which at its default read songs of
// 135 and 140 BPM by their charts as 137 and 143; at this hop they come
// within half a beat a minute.
constexpr uint_t WINDOW = 1024;
constexpr uint_t HOP = 64;
// Fewer beats than this make no tempo worth writing down.
constexpr size_t FEWEST_BEATS = 8;
// A gap this close to a whole number of beats, in beats, is whole.
constexpr double ON_GRID = 0.1;
// The share of the gaps between beats that must be whole beats for the
// tempo to be trusted.
constexpr double STEADY_SHARE = 0.8;

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The period that fits the beats best, each numbered by how many periods
// of the median gap it lies from the first: a beat the tracker missed, or
// heard twice, does not throw the count out. Least squares of time against
// number.
double fittedPeriod(const std::vector<double>& beats, double gap)
{
    double sumN = 0, sumT = 0, sumNN = 0, sumNT = 0;
    for (const double beat : beats) {
        const double number = std::round((beat - beats.front()) / gap);
        sumN += number;
        sumT += beat;
        sumNN += number * number;
        sumNT += number * beat;
    }
    const double count = static_cast<double>(beats.size());
    const double spread = count * sumNN - sumN * sumN;
    return spread > 0 ? (count * sumNT - sumN * sumT) / spread : gap;
}

// The share of the gaps between beats that are a whole number of periods: a
// steady beat skips or doubles now and then, a guess on music without one
// lands anywhere.
double wholeGapShare(const std::vector<double>& gaps, double period)
{
    size_t whole = 0;
    for (const double gap : gaps) {
        const double periods = gap / period;
        if (std::round(periods) >= 1 && std::abs(periods - std::round(periods)) <= ON_GRID)
            ++whole;
    }
    return static_cast<double>(whole) / static_cast<double>(gaps.size());
}
}

HeardBeats hearBeats(const std::vector<std::int16_t>& stereo)
{
    HeardBeats heard;
    aubio_tempo_t* tracker = new_aubio_tempo("default", WINDOW, HOP, audioFormat::SAMPLE_RATE);
    fvec_t* hop = new_fvec(HOP);
    fvec_t* beat = new_fvec(1);
    if (!tracker || !hop || !beat) {
        if (tracker)
            del_aubio_tempo(tracker);
        if (hop)
            del_fvec(hop);
        if (beat)
            del_fvec(beat);
        return heard;
    }
    const size_t frames = stereo.size() / audioFormat::CHANNELS;
    for (size_t start = 0; start + HOP <= frames; start += HOP) {
        for (uint_t i = 0; i < HOP; ++i) {
            const size_t at = (start + i) * audioFormat::CHANNELS;
            hop->data[i] = (static_cast<smpl_t>(stereo[at]) + static_cast<smpl_t>(stereo[at + 1])) / 65536.0f;
        }
        aubio_tempo_do(tracker, hop, beat);
        if (beat->data[0] != 0)
            heard.seconds.push_back(aubio_tempo_get_last_s(tracker));
    }
    del_fvec(beat);
    del_fvec(hop);
    del_aubio_tempo(tracker);

    if (heard.seconds.size() < FEWEST_BEATS)
        return heard;
    std::vector<double> gaps;
    for (size_t i = 1; i < heard.seconds.size(); ++i)
        gaps.push_back(heard.seconds[i] - heard.seconds[i - 1]);
    const double gap = median(gaps);
    if (!(gap > 0))
        return heard;
    const double period = fittedPeriod(heard.seconds, gap);
    heard.beatsPerMinute = 60.0 / period;
    heard.steady = period > 0 && wholeGapShare(gaps, period) >= STEADY_SHARE;
    return heard;
}
