#pragma once

#include <chrono>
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

    // When the file starts decoding: at once, or at startDecoding.
    enum class Decoding { atOnce, whenAsked };
    // Sets the row rate (rows per beat × beats per second, truncated), opens
    // the output and decodes the file on a thread of its own, starting as
    // `decoding` says. Does not start playing. Until
    // the music is decoded the row is 0 and it is not playing; play, pause,
    // stop and seeks asked meanwhile take effect once it is. On failure it
    // says why on one line (for a file that does not decode: on the frame
    // that finds out) and the demo runs on silently at row 0. An empty path
    // is a demo without music: the rows then follow the monotonic clock,
    // with play, pause, stop and seeks as for music, and a silent spectrum.
    void init(const std::string& path, double bpm, int rowsPerBeat, Decoding decoding = Decoding::atOnce);
    // Starts a decoding that init left waiting; does nothing otherwise, or a
    // second time.
    void startDecoding();
    // Whether the music is still being decoded, or waits to be.
    bool isLoading();
    // Starts the decoding if it waits, and blocks until it ended, for
    // programs that measure the music rather than show it; the runner never
    // waits.
    void waitUntilDecoded();
    void play();  // from the beginning after stop()
    void pause();  // in place
    void stop();  // in place, and the next play() restarts unless setRow moves it first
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

    // The frame thread learns that the decoding ended, and says so if it failed.
    void noticeDecoded();

    // The clock of a demo without music, in seconds: where it stood when it
    // last stopped or moved, and since when it has run on from there.
    double silentSeconds() const;
    void resumeSilently();

    std::uint32_t streamHandle;
    bool restartOnPlay;
    bool loading;
    std::string path;
    bool silent = false;  // no music: the rows run on the silent clock
    bool silentPlaying = false;
    double silentStart = 0.0;
    std::chrono::steady_clock::time_point silentSince;
};
