#pragma once

#include <vector>

// One stereo bus: instruments add into it, effects and the master read it.
class Mix {
public:
    explicit Mix(long frames);

    long frames() const { return static_cast<long>(left.size()); }
    // Equal-power pan from -1 (left) to +1 (right); frames past the end are dropped.
    void add(long frame, float sample, float pan);
    void addStereo(long frame, float leftSample, float rightSample);
    void mixInto(Mix& target) const;
    // Adds this bus into another, each frame scaled by gain[frame].
    void mixInto(Mix& target, const std::vector<float>& gain) const;
    // Echoes that alternate between the sides, feeding back on themselves.
    void pingPongDelay(long delayFrames, float feedback, float wet);
    float peak() const;
    void scale(float factor);

    std::vector<float> left;
    std::vector<float> right;
};
