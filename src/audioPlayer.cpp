#include "audioPlayer.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audioDecoder.h"
#include "report.h"
#include "serverLatency.h"
#include "spectrumAnalyser.h"

namespace audioPlayer {
namespace {

using audioFormat::CHANNELS;
constexpr const char* STREAM_NAME = "Kelvane music";
// How fast the refill timer follows a change in the device's pace: slow
// enough to smooth out a few milliseconds of scheduling noise per refill.
constexpr double TIMER_BANDWIDTH_HZ = 0.5;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hands the newest value from one writer thread to one reader thread without
// either ever waiting: one slot is being written, one is being read, and the
// third holds the newest complete value; publishing and taking swap slots.
template <typename T> class LatestValue {
public:
    void publish(const T& value)  // writer thread only
    {
        slots[back] = value;
        back = middle.exchange(back | FRESH, std::memory_order_acq_rel) & INDEX;
    }

    const T& newest()  // reader thread only
    {
        if (middle.load(std::memory_order_relaxed) & FRESH)
            front = middle.exchange(front, std::memory_order_acq_rel) & INDEX;
        return slots[front];
    }

private:
    static constexpr std::uint8_t FRESH = 4;
    static constexpr std::uint8_t INDEX = 3;
    T slots[3]{};
    std::uint8_t back = 0;
    std::uint8_t front = 1;
    std::atomic<std::uint8_t> middle{2};
};

// What the frame thread wants: play or hold, starting from a frame. Every
// command carries its frame, so a pause also rewinds the stream to what the
// listener heard and playing on continues from exactly there.
struct Command {
    std::uint64_t serial = 0;
    bool playing = false;
    std::int64_t frame = 0;
};

// What the audio thread did at its latest refill. While playing, the
// listener hears baseFrame at `time` and then framesPerSecond more each
// second, but nothing before floorFrame (the run's first frame, still behind
// the buffer that was playing) and nothing past reachFrame (all that was
// handed). While held, baseFrame is where the stream stands.
struct Refill {
    std::uint64_t serial = 0;  // of the command it had applied
    bool playing = false;
    std::int64_t baseFrame = 0;
    std::int64_t floorFrame = 0;
    std::int64_t reachFrame = 0;
    double time = 0.0;
    double framesPerSecond = OUTPUT_RATE;
};

// The moments of the refills, filtered by a delay-locked loop. The audio
// thread wakes a few milliseconds early or late, but the device plays at an
// even pace; anchoring the clock at the raw wake-up times would make it stand
// or jump by that noise at every refill. A gap of more than a buffer (the
// output was paused or starved) starts the loop afresh.
class RefillTimer {
public:
    // Audio thread: the filtered time of the refill woken at `now`.
    double refillAt(double now, double nominalPeriod)
    {
        const double error = now - next;
        const bool lost = std::abs(error) > nominalPeriod || period < nominalPeriod / 2 || period > nominalPeriod * 2;
        restarted = !locked || lost;
        if (restarted) {
            locked = true;
            period = nominalPeriod;
            next = now + period;
            return now;
        }
        const double omega = 2.0 * M_PI * TIMER_BANDWIDTH_HZ * nominalPeriod;
        const double current = next;
        next += std::sqrt(2.0) * omega * error + period;
        period += omega * omega * error;
        return current;
    }
    double filteredPeriod() const { return period; }
    // Whether the latest refill started the loop afresh.
    bool startedAfresh() const { return restarted; }

private:
    bool locked = false;
    bool restarted = false;
    double period = 0.0;
    double next = 0.0;
};

struct Stream {
    StreamHandle handle = 0;
    std::vector<std::int16_t> samples;  // interleaved stereo, never changed once decoded
    std::int64_t frames = 0;

    // Decoding in the background: the decoder thread owns `samples` until it
    // sets `decoded`; the frame thread then joins it and the stream goes live.
    std::thread decoder;
    std::string file;  // frame thread: what startDecoding decodes
    bool decoderStarted = false;  // frame thread
    bool decodedOk = false;  // written by the decoder before `decoded`
    std::atomic<bool> decoded{false};
    bool loading = false;  // frame thread: not yet taken over from the decoder

    // Frame thread only.
    StreamState commanded = StreamState::stopped;  // stopped, paused or playing
    Command lastCommand;
    std::int64_t lastHeard = 0;  // keeps the clock from going back between refills
    SpectrumAnalyser analyser;

    // Audio thread only.
    std::uint64_t appliedSerial = 0;
    bool playing = false;
    std::int64_t handedFrame = 0;  // counts on past the end while silence is handed
    std::int64_t floorFrame = 0;  // where the current run started: nothing before it will be heard

    // Between the two.
    LatestValue<Command> commands;
    LatestValue<Refill> refills;

    // A stream freed while decoding (the demo quit first) waits for its decoder.
    ~Stream()
    {
        if (decoder.joinable())
            decoder.join();
    }
};

struct Output {
    SDL_AudioDeviceID device = 0;
    bool started = false;
    std::unique_ptr<Stream> stream;
    std::atomic<Stream*> live{nullptr};  // the audio thread's view of `stream`
    StreamHandle lastHandle = 0;
    RefillTimer timer;  // audio thread only, once the device runs
    std::int64_t handedFrames = 0;  // audio thread only: every frame handed to the device, silence too
    // Asks the sound server, when there is one, how long handed audio waits.
    ServerLatency server;

    // Closes the device before the stream goes, should the process end with
    // the output still open.
    ~Output() { closeOutput(); }
};

Output OUTPUT;

void send(Stream& stream, bool playing, std::int64_t frame);

// Frame thread: takes over a stream whose decoder finished. What was asked
// meanwhile (play, pause, a seek) is already in its command; it now reaches
// the audio thread, with a position past the end brought back to the end.
// A file that would not decode frees the stream, so its handle names none.
Stream* settle(Stream& stream)
{
    if (!stream.decoded.load(std::memory_order_acquire))
        return &stream;
    stream.decoder.join();
    stream.loading = false;
    if (!stream.decodedOk) {
        OUTPUT.stream.reset();
        return nullptr;
    }
    stream.frames = std::int64_t(stream.samples.size() / CHANNELS);
    if (stream.lastCommand.frame > stream.frames)
        send(stream, stream.lastCommand.playing, stream.frames);
    OUTPUT.live.store(&stream, std::memory_order_release);
    return &stream;
}

Stream* find(StreamHandle handle)
{
    if (handle == 0 || !OUTPUT.stream || OUTPUT.stream->handle != handle)
        return nullptr;
    return OUTPUT.stream->loading ? settle(*OUTPUT.stream) : OUTPUT.stream.get();
}

// How much audio waits ahead of a refill's first frame. A device SDL writes
// to directly is still playing the previous buffer; on a sound server it is
// what the server's answers say (-1 until they do).
std::int64_t queuedAhead(std::int64_t reported, std::int64_t bufferFrames)
{
    return reported >= 0 ? reported : bufferFrames;
}

// Audio thread: runs the latest command, hands the next buffer and records
// what the listener hears: the frame handed first, less what is queued ahead.
void refill(Stream& stream, std::int16_t* out, std::int64_t bufferFrames, std::int64_t queued, double time,
            double framesPerSecond)
{
    const Command& command = stream.commands.newest();
    if (command.serial != stream.appliedSerial) {
        stream.appliedSerial = command.serial;
        stream.playing = command.playing;
        stream.handedFrame = stream.floorFrame = command.frame;
    }
    std::fill(out, out + bufferFrames * CHANNELS, std::int16_t{0});
    Refill done{stream.appliedSerial, stream.playing, stream.handedFrame, stream.handedFrame,
                stream.handedFrame,   time,           framesPerSecond};
    if (stream.playing) {
        const std::int64_t available = std::clamp<std::int64_t>(stream.frames - stream.handedFrame, 0, bufferFrames);
        std::copy_n(stream.samples.data() + stream.handedFrame * CHANNELS, available * CHANNELS, out);
        done.baseFrame = stream.handedFrame - queued;
        done.floorFrame = stream.floorFrame;
        stream.handedFrame += bufferFrames;
        done.reachFrame = std::min(stream.handedFrame, stream.frames);
    }
    stream.refills.publish(done);
}

void SDLCALL outputCallback(void*, Uint8* bytes, int length)
{
    const std::int64_t bufferFrames = length / BYTES_PER_FRAME;
    const double nominalPeriod = double(bufferFrames) / OUTPUT_RATE;
    const double time = OUTPUT.timer.refillAt(monotonicSeconds(), nominalPeriod);
    const std::int64_t queued
        = queuedAhead(OUTPUT.server.refill(OUTPUT.handedFrames, time, OUTPUT.timer.startedAfresh()), bufferFrames);
    OUTPUT.handedFrames += bufferFrames;
    Stream* stream = OUTPUT.live.load(std::memory_order_acquire);
    if (!stream) {
        std::memset(bytes, 0, length);
        return;
    }
    refill(*stream, reinterpret_cast<std::int16_t*>(bytes), bufferFrames, queued, time,
           double(bufferFrames) / OUTPUT.timer.filteredPeriod());
}

// Frame thread: the audible frame, moving with the monotonic clock from the
// latest refill, never before the run's start, never past what was handed and
// never back.
std::int64_t audibleFrame(Stream& stream)
{
    const Refill& refill = stream.refills.newest();
    if (refill.serial != stream.lastCommand.serial)
        return stream.lastCommand.frame;  // the audio thread has not taken it yet
    if (!refill.playing)
        return refill.baseFrame;
    const double heard = refill.baseFrame + (monotonicSeconds() - refill.time) * refill.framesPerSecond;
    const std::int64_t frame = std::clamp(std::int64_t(std::floor(heard)), refill.floorFrame, refill.reachFrame);
    stream.lastHeard = std::max(stream.lastHeard, frame);
    return stream.lastHeard;
}

void send(Stream& stream, bool playing, std::int64_t frame)
{
    stream.lastCommand = Command{stream.lastCommand.serial + 1, playing, frame};
    stream.lastHeard = frame;
    stream.commands.publish(stream.lastCommand);
}

StreamState stateOf(Stream& stream)
{
    if (stream.loading)
        return StreamState::loading;
    if (stream.commanded != StreamState::playing)
        return stream.commanded;
    if (audibleFrame(stream) >= stream.frames)
        return StreamState::stopped;
    return OUTPUT.started ? StreamState::playing : StreamState::stalled;
}

// ALSA prints its own lines to standard error while SDL probes for a device;
// on a machine without one that is a screenful of noise for a normal case.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

SDL_AudioDeviceID openDevice()
{
    SDL_AudioSpec wanted{};
    wanted.freq = OUTPUT_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = CHANNELS;
    wanted.samples = OUTPUT_BUFFER_FRAMES;
    wanted.callback = outputCallback;
    // No changes allowed: SDL converts to the device's format, so the callback
    // always fills exactly this layout.
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
}

}  // namespace

bool openOutput()
{
    if (OUTPUT.device)
        return true;
    snd_lib_error_set_handler(quietAlsa);
    OUTPUT.timer = RefillTimer{};  // before SDL starts the audio thread
    OUTPUT.handedFrames = 0;
    // The name a desktop's mixer shows, and how the latency questions find the stream.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, STREAM_NAME);
    if (SDL_AudioInit(nullptr) == 0)
        OUTPUT.device = openDevice();
    if (!OUTPUT.device) {
        SDL_AudioQuit();
        if (SDL_AudioInit("dummy") != 0)
            return false;
        OUTPUT.device = openDevice();
        if (!OUTPUT.device) {
            SDL_AudioQuit();
            return false;
        }
        report(Severity::warning, "audio", "no audio device, playing silently");
    }
    OUTPUT.started = false;
    if (std::strcmp(SDL_GetCurrentAudioDriver(), "pulseaudio") == 0)
        OUTPUT.server.start(STREAM_NAME);
    return true;
}

void startOutput()
{
    if (!OUTPUT.device)
        return;
    SDL_PauseAudioDevice(OUTPUT.device, 0);
    OUTPUT.started = true;
}

void closeOutput()
{
    if (!OUTPUT.device)
        return;
    SDL_CloseAudioDevice(OUTPUT.device);  // joins the audio thread
    OUTPUT.server.stop();
    OUTPUT.device = 0;
    OUTPUT.started = false;
    OUTPUT.live.store(nullptr, std::memory_order_release);
    OUTPUT.stream.reset();
    SDL_AudioQuit();
}

StreamHandle openStream(const char* path)
{
    if (!OUTPUT.device)
        return 0;
    auto stream = std::make_unique<Stream>();
    if (!stream->analyser.valid())
        return 0;
    Result<std::vector<std::int16_t>> decoded = decodeFile(path);
    if (!decoded)
        return 0;
    stream->samples = std::move(*decoded);
    stream->frames = std::int64_t(stream->samples.size() / CHANNELS);
    if (OUTPUT.stream)
        freeStream(OUTPUT.stream->handle);
    if (++OUTPUT.lastHandle == 0)
        ++OUTPUT.lastHandle;
    stream->handle = OUTPUT.lastHandle;
    OUTPUT.stream = std::move(stream);
    OUTPUT.live.store(OUTPUT.stream.get(), std::memory_order_release);
    return OUTPUT.lastHandle;
}

StreamHandle openStreamInBackground(const char* path)
{
    const StreamHandle handle = openStreamUndecoded(path);
    startDecoding(handle);
    return handle;
}

StreamHandle openStreamUndecoded(const char* path)
{
    if (!OUTPUT.device)
        return 0;
    auto stream = std::make_unique<Stream>();
    if (!stream->analyser.valid())
        return 0;
    if (OUTPUT.stream)
        freeStream(OUTPUT.stream->handle);
    if (++OUTPUT.lastHandle == 0)
        ++OUTPUT.lastHandle;
    stream->handle = OUTPUT.lastHandle;
    stream->loading = true;
    stream->file = path;
    OUTPUT.stream = std::move(stream);
    return OUTPUT.lastHandle;
}

void startDecoding(StreamHandle handle)
{
    if (handle == 0 || !OUTPUT.stream || OUTPUT.stream->handle != handle || OUTPUT.stream->decoderStarted)
        return;
    Stream* decoding = OUTPUT.stream.get();
    decoding->decoderStarted = true;
    decoding->decoder = std::thread([decoding, file = decoding->file] {
        Result<std::vector<std::int16_t>> decoded = decodeFile(file.c_str());
        decoding->decodedOk = decoded.has_value();
        if (decoded)
            decoding->samples = std::move(*decoded);
        decoding->decoded.store(true, std::memory_order_release);
    });
}

bool isOpen(StreamHandle handle)
{
    return find(handle) != nullptr;
}

bool freeStream(StreamHandle handle)
{
    if (!find(handle))
        return false;
    OUTPUT.live.store(nullptr, std::memory_order_release);
    // Taking the device lock once waits out a refill that may still be
    // reading the stream; later refills no longer see it.
    SDL_LockAudioDevice(OUTPUT.device);
    SDL_UnlockAudioDevice(OUTPUT.device);
    OUTPUT.stream.reset();
    return true;
}

void play(StreamHandle handle, bool restart)
{
    Stream* stream = find(handle);
    if (!stream)
        return;
    if (stream->loading) {
        if (restart || stream->commanded != StreamState::playing) {
            stream->commanded = StreamState::playing;
            send(*stream, true, restart ? 0 : stream->lastCommand.frame);
        }
        return;
    }
    const StreamState now = stateOf(*stream);
    if (!restart && (now == StreamState::playing || now == StreamState::stalled))
        return;
    const std::int64_t at = audibleFrame(*stream);
    stream->commanded = StreamState::playing;
    send(*stream, true, restart || at >= stream->frames ? 0 : at);
}

void pause(StreamHandle handle)
{
    Stream* stream = find(handle);
    if (!stream)
        return;
    if (stream->loading) {
        if (stream->commanded == StreamState::playing) {
            stream->commanded = StreamState::paused;
            send(*stream, false, stream->lastCommand.frame);
        }
        return;
    }
    const StreamState now = stateOf(*stream);
    if (now != StreamState::playing && now != StreamState::stalled)
        return;
    stream->commanded = StreamState::paused;
    send(*stream, false, audibleFrame(*stream));
}

StreamState state(StreamHandle handle)
{
    Stream* stream = find(handle);
    return stream ? stateOf(*stream) : StreamState::stopped;
}

std::uint64_t position(StreamHandle handle)
{
    Stream* stream = find(handle);
    return stream && !stream->loading ? std::uint64_t(audibleFrame(*stream)) * BYTES_PER_FRAME : 0;
}

void seek(StreamHandle handle, std::uint64_t bytes)
{
    Stream* stream = find(handle);
    if (!stream)
        return;
    if (stream->loading) {  // the length is not known yet: settling clamps
        send(*stream, stream->commanded == StreamState::playing, std::int64_t(bytes / BYTES_PER_FRAME));
        return;
    }
    if (stateOf(*stream) == StreamState::stopped)
        stream->commanded = StreamState::stopped;  // a stream that played to its end stays stopped
    const std::int64_t frame = std::int64_t(std::min<std::uint64_t>(bytes / BYTES_PER_FRAME, stream->frames));
    send(*stream, stream->commanded == StreamState::playing, frame);
}

double bytesToSeconds(std::uint64_t bytes)
{
    return double(bytes / BYTES_PER_FRAME) / OUTPUT_RATE;
}

std::uint64_t secondsToBytes(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    return std::uint64_t(std::llround(seconds * OUTPUT_RATE)) * BYTES_PER_FRAME;
}

double outputDelay()
{
    return double(queuedAhead(OUTPUT.server.queuedFrames(), OUTPUT_BUFFER_FRAMES)) / OUTPUT_RATE;
}

void spectrum(StreamHandle handle, float* out)
{
    Stream* stream = find(handle);
    if (!stream || stream->loading) {
        std::fill(out, out + SPECTRUM_SIZE, 0.0f);
        return;
    }
    stream->analyser.analyse(stream->samples.data(), stream->frames, audibleFrame(*stream), out);
}

}  // namespace audioPlayer
