/*
 * Plays the demo's music through audioPlayer and turns the playing position into a row, or, for an
 * empty path, takes the row from the steady clock. init chooses between the two and sets ROW_RATE,
 * by which getRow multiplies and seeks divide, so both directions agree. A background decoding is
 * noticed by polling: isLoading, isPlaying and getFFT go through noticeDecoded. The static
 * transport functions act on the handle they are passed, but ask the singleton first whether the
 * clock is silent or the handle its own.
 */
#include "audioStream.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "audioPlayer.h"
#include "report.h"
#include "rowClock.h"

namespace {
// Rows per second, shared with the editor's transport functions, which have no
// object. Stays 0 until init accepts a rate, so a seek never divides by zero.
int ROW_RATE = 0;

std::uint32_t handleAt(void* data)
{
    // Read without a check: data must point at a std::uint32_t.
    return *static_cast<std::uint32_t*>(data);
}

void seekToRow(std::uint32_t handle, int row)
{
    if (ROW_RATE < 1)
        return;
    // The cast keeps the fraction: at 16 rows per second, row 40 is 2.5 seconds, where
    // whole-number division would seek to 2.
    audioPlayer::seek(handle, audioPlayer::secondsToBytes(double(row) / ROW_RATE));
}
}  // namespace

AudioStream& AudioStream::getInstance()
{
    static AudioStream instance;
    return instance;
}

AudioStream::AudioStream() : streamHandle(0), restartOnPlay(false), loading(false) {}

AudioStream::~AudioStream()
{
    // The stream is released before the output it plays through.
    audioPlayer::freeStream(streamHandle);
    audioPlayer::closeOutput();
}

void AudioStream::init(const std::string& path, double bpm, int rowsPerBeat, Decoding decoding)
{
    // A handle that names no stream any more holds nothing, so a failed
    // release needs no report.
    audioPlayer::freeStream(streamHandle);
    streamHandle = 0;
    restartOnPlay = false;
    loading = false;
    this->path = path;
    const double rate = rowClock::rowsPerSecond(bpm, rowsPerBeat);
    // Negated so that a NaN rate is refused too.
    if (!(rate >= 1.0)) {
        ROW_RATE = 0;
        std::ostringstream line;  // the tempo as a stream writes it, 0.5 or 1e-05
        line << "refusing a row rate below 1 row per second (" << bpm << " bpm, " << rowsPerBeat
             << " rows per beat): the music stays off";
        report(Severity::warning, "audio", line.str());
        return;
    }
    // Truncated: 125 bpm at 8 rows per beat is 16.67 rows per second, kept as 16.
    ROW_RATE = int(rate);
    silent = path.empty();
    silentPlaying = false;
    silentStart = 0.0;
    if (silent) {
        report(Severity::notice, "audio", "no music: the clock runs silently");
        return;
    }
    if (!audioPlayer::openOutput()) {
        report(Severity::warning, "audio", "failed to init audio device");
        return;
    }
    // Running from here on (silent until played) lets a sound server settle
    // and report how much it holds before the first play.
    audioPlayer::startOutput();
    streamHandle = decoding == Decoding::atOnce ? audioPlayer::openStreamInBackground(path.c_str())
                                                : audioPlayer::openStreamUndecoded(path.c_str());
    // A stream opened undecoded counts as loading too, until noticeDecoded sees its state change.
    loading = streamHandle != 0;
    if (streamHandle == 0)
        report(Severity::warning, "audio", "error opening stream from " + path);
}

void AudioStream::noticeDecoded()
{
    if (!loading || audioPlayer::state(streamHandle) == audioPlayer::StreamState::loading)
        return;
    loading = false;
    if (!audioPlayer::isOpen(streamHandle)) {
        report(Severity::warning, "audio", "error opening stream from " + path);
        streamHandle = 0;
    }
}

bool AudioStream::isLoading()
{
    noticeDecoded();
    return loading;
}

void AudioStream::startDecoding()
{
    audioPlayer::startDecoding(streamHandle);
}

void AudioStream::waitUntilDecoded()
{
    // Without this, a stream opened with whenAsked would stay loading and the loop would not end.
    startDecoding();
    while (isLoading())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double AudioStream::silentSeconds() const
{
    if (!silentPlaying)
        return silentStart;
    return silentStart + std::chrono::duration<double>(std::chrono::steady_clock::now() - silentSince).count();
}

void AudioStream::resumeSilently()
{
    // Setting silentSince again would lose the time run so far: started at 2.0 and run for 3
    // seconds, the clock would fall from 5.0 back to 2.0.
    if (silentPlaying)
        return;
    silentSince = std::chrono::steady_clock::now();
    silentPlaying = true;
}

void AudioStream::play()
{
    if (silent) {
        // After stop, pauseStream can set the clock running with restartOnPlay still set; a clock
        // that already runs is not rewound.
        if (restartOnPlay && !silentPlaying)
            silentStart = 0.0;
        restartOnPlay = false;
        resumeSilently();
        return;
    }
    audioPlayer::startOutput();
    audioPlayer::play(streamHandle, restartOnPlay);
    restartOnPlay = false;
}

void AudioStream::pause()
{
    if (silent) {
        // Read before the flag drops, since silentSeconds adds the running time only while
        // silentPlaying is true.
        silentStart = silentSeconds();
        silentPlaying = false;
        return;
    }
    audioPlayer::pause(streamHandle);
}

void AudioStream::stop()
{
    pause();
    restartOnPlay = true;
}

bool AudioStream::isPlaying()
{
    if (silent)
        return silentPlaying;
    noticeDecoded();
    return audioPlayer::state(streamHandle) == audioPlayer::StreamState::playing;
}

double AudioStream::getRow() const
{
    if (silent)
        return ROW_RATE * silentSeconds();
    return ROW_RATE * audioPlayer::bytesToSeconds(audioPlayer::position(streamHandle));
}

void AudioStream::setRow(int row)
{
    if (silent) {
        silentStart = ROW_RATE < 1 ? 0.0 : std::max(0.0, double(row) / ROW_RATE);
        // A running clock counts on from the new place; a paused one ignores this until
        // resumeSilently sets it again.
        silentSince = std::chrono::steady_clock::now();
    } else {
        seekToRow(streamHandle, row);
    }
    // A place chosen after a stop is where the next play starts, not row 0.
    restartOnPlay = false;
}

void AudioStream::getFFT(float* buffer)
{
    noticeDecoded();
    audioPlayer::spectrum(streamHandle, buffer);
}

std::uint32_t AudioStream::getStreamHandle()
{
    return streamHandle;
}

void AudioStream::pauseStream(void* data, int flag)
{
    AudioStream& music = getInstance();
    if (music.silent) {
        // Neither branch touches restartOnPlay, so a stop still counts at the next play().
        if (flag != 0)
            music.pause();
        else
            music.resumeSilently();
        return;
    }
    if (flag != 0) {
        audioPlayer::pause(handleAt(data));
        return;
    }
    // The editor may resume the music before a key ever started the output.
    audioPlayer::startOutput();
    audioPlayer::play(handleAt(data), false);
}

void AudioStream::setStreamRow(void* data, int row)
{
    AudioStream& music = getInstance();
    // Our own stream goes through setRow so that restartOnPlay is cleared as well. On the silent
    // clock streamHandle is 0, so a handle of 0 moves that clock.
    if (handleAt(data) == music.streamHandle)
        music.setRow(row);
    else
        seekToRow(handleAt(data), row);
}

int AudioStream::isStreamPlaying(void* data)
{
    if (getInstance().silent)
        return getInstance().silentPlaying ? 1 : 0;
    return audioPlayer::state(handleAt(data)) == audioPlayer::StreamState::playing ? 1 : 0;
}
