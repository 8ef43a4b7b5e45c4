#pragma once

#include <vector>

#include <epoxy/gl.h>

// GPU time of a stretch of OpenGL commands, kept over a fixed window of the most
// recent samples in milliseconds.
//
// Two time-elapsed queries alternate so that endSample reads the query ended one
// sample earlier, which is normally finished, instead of waiting for the pass
// just submitted. The newest value in the window therefore lags one sample.
// Only one time-elapsed query may be active at a time: end one profiler's sample
// before starting another's. Needs the OpenGL context current on the calling thread.
class GpuProfiler {
public:
    // A window of 0 is taken as 1. Blocks until the GPU has run an empty priming
    // query, so the first endSample has a finished result to read.
    explicit GpuProfiler(unsigned sampleCount);
    ~GpuProfiler();
    GpuProfiler(const GpuProfiler&) = delete;
    GpuProfiler& operator=(const GpuProfiler&) = delete;

    void startSample();
    // May wait for the previous sample's commands to finish on the GPU.
    void endSample();
    // Mean of the window; the initial zeros count until it has filled once.
    float getAvg() const;

private:
    GLuint queries[2] = {0, 0};
    bool current = false;  // false: the next sample uses query 0
    std::vector<float> samples;  // oldest first, length fixed at construction
};
