#include "gpuProfiler.h"

#include <algorithm>

GpuProfiler::GpuProfiler(unsigned sampleCount)
    : samples(std::max(sampleCount, 1u), 0.0f)  // endSample drops the oldest value, so it needs one
{
    glGenQueries(2, queries);
    glBeginQuery(GL_TIME_ELAPSED, queries[1]);
    glEndQuery(GL_TIME_ELAPSED);
    GLint available = 0;
    while (available == 0)
        glGetQueryObjectiv(queries[1], GL_QUERY_RESULT_AVAILABLE, &available);
}

GpuProfiler::~GpuProfiler()
{
    glDeleteQueries(2, queries);
}

void GpuProfiler::startSample()
{
    glBeginQuery(GL_TIME_ELAPSED, queries[current]);
}

void GpuProfiler::endSample()
{
    glEndQuery(GL_TIME_ELAPSED);
    GLint64 nanoseconds = 0;
    glGetQueryObjecti64v(queries[!current], GL_QUERY_RESULT, &nanoseconds);
    // Shift in place rather than erase and append: the frame path allocates nothing.
    std::copy(samples.begin() + 1, samples.end(), samples.begin());
    samples.back() = static_cast<float>(nanoseconds) * 1e-6f;
    current = !current;
}

float GpuProfiler::getAvg() const
{
    float sum = 0.0f;
    for (float sample : samples)
        sum += sample;
    return sum / static_cast<float>(samples.size());
}
