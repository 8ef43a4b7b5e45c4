/*
 * Holds the arithmetic of a stereo bus: panned writes, mixing, echo, peak and gain. The two
 * channels always have equal length here, so one index serves both.
 */
#include "mix.h"

#include <algorithm>
#include <cmath>

#include "dsp.h"

Mix::Mix(long frames) : left(static_cast<size_t>(frames), 0.0f), right(static_cast<size_t>(frames), 0.0f) {}

void Mix::add(long frame, float sample, float pan)
{
    // Pan maps to a quarter circle: 0 gives 0.707 on both sides, so the power stays constant.
    // Beyond -1 or 1, one side would change sign.
    double angle = (pan + 1.0) * PI / 4.0;
    addStereo(frame, sample * static_cast<float>(std::cos(angle)), sample * static_cast<float>(std::sin(angle)));
}

void Mix::addStereo(long frame, float leftSample, float rightSample)
{
    if (frame < 0 || frame >= frames())
        return;
    left[static_cast<size_t>(frame)] += leftSample;
    right[static_cast<size_t>(frame)] += rightSample;
}

void Mix::mixInto(Mix& target) const
{
    for (size_t i = 0; i < left.size() && i < target.left.size(); ++i) {
        target.left[i] += left[i];
        target.right[i] += right[i];
    }
}

void Mix::mixInto(Mix& target, const std::vector<float>& gain) const
{
    // The gain vector must cover every frame the two buses share; its size isn't checked.
    for (size_t i = 0; i < left.size() && i < target.left.size(); ++i) {
        target.left[i] += left[i] * gain[i];
        target.right[i] += right[i] * gain[i];
    }
}

void Mix::pingPongDelay(long delayFrames, float feedback, float wet)
{
    std::vector<float> echoLeft(left.size(), 0.0f);
    std::vector<float> echoRight(right.size(), 0.0f);
    size_t delay = static_cast<size_t>(delayFrames);
    // Separate echo buffers keep the input dry while it is read. With feedback 0.45, a centred
    // impulse of 1 returns left at 1, right at 0.45, then left at 0.2025, before wet scaling.
    for (size_t i = delay; i < left.size(); ++i) {
        // The left echo hears the dry mono signal and the right echo, and the
        // right echo hears the left one: each repeat changes side.
        float mono = 0.5f * (left[i - delay] + right[i - delay]);
        echoLeft[i] = mono + feedback * echoRight[i - delay];
        echoRight[i] = feedback * echoLeft[i - delay];
    }
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] += wet * echoLeft[i];
        right[i] += wet * echoRight[i];
    }
}

float Mix::peak() const
{
    float highest = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        highest = std::max({highest, std::fabs(left[i]), std::fabs(right[i])});
    // Silence gives 0, so dividing by the result needs some signal.
    return highest;
}

void Mix::scale(float factor)
{
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] *= factor;
        right[i] *= factor;
    }
}
