#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "audioStream.h"
#include "process.h"
#include "soundFixture.h"

// Counts every allocation through operator new made on this thread while
// `counting` is set; the binary replaces the global operators for that.
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// Every frame reads the row and the spectrum and asks whether the music
// plays; none of that may allocate, playing or paused.
TEST(FramePath, ReadingTheClockAndTheSpectrumAllocatesNothing)
{
    useSilentOutputUnlessChosen();
    TempDir dir;
    ASSERT_TRUE(writeNativeWav(dir.file("music.wav"), {{5.0, 440.0, 0.5}}));
    AudioStream& music = AudioStream::getInstance();
    music.init(dir.file("music.wav"), 175.0, 8);
    music.waitUntilDecoded();
    ASSERT_NE(music.getStreamHandle(), 0u);
    float bins[1024];
    for (bool playing : {true, false}) {
        if (playing)
            music.play();
        else
            music.pause();
        allocations = 0;
        counting = true;
        for (int frame = 0; frame < 200; ++frame) {
            music.getRow();
            music.getFFT(bins);
            music.isPlaying();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        counting = false;
        EXPECT_EQ(allocations, 0) << (playing ? "playing" : "paused");
    }
}
