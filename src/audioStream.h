#pragma once

#include <cstdint>
#include <string>

// The music: one stream for the whole process, and the clock of the demo.
// Its audible position, as a fractional row at ROW_RATE rows per second, is
// what every frame reads its tracks at. All calls come from the frame thread;
// the audio layer plays on a thread of its own.
class AudioStream {
public:
    static AudioStream& getInstance();

    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Sets the row rate (rows per beat × beats per second, truncated), opens
    // the output and decodes the file. Does not start playing. On failure it
    // says why on one line and the demo runs on silently at row 0.
    void init(const std::string& path, double bpm, int rowsPerBeat);
    void play();   // from the beginning after stop()
    void pause();  // in place
    void stop();   // in place, and the next play() restarts unless setRow moves it first
    bool isPlaying();
    double getRow() const;
    void setRow(int row);  // keeps playing or paused; after stop(), the next play() starts here
    // Fills buffer[0..1024) with the spectrum at the audible position: a
    // full-scale sine peaks at about 1.0 (see audioPlayer.h).
    void getFFT(float* buffer);
    std::uint32_t getStreamHandle();

    // The sync editor's transport; data points at a stream handle.
    static void pauseStream(void* data, int flag);
    static void setStreamRow(void* data, int row);
    static int isStreamPlaying(void* data);

private:
    AudioStream();
    ~AudioStream();

    std::uint32_t streamHandle;
    bool restartOnPlay;
};
