#pragma once

#include <cstdint>

#include "audioFormat.h"

// The audio layer (this header, audioDecoder.h, spectrumAnalyser.h and
// serverLatency.h): the only code that talks to SDL's audio output,
// libsndfile, kissfft and a PulseAudio server. It plays
// one decoded music stream on the default output and answers where the
// listener is in it.
//
// Threads. Every function here is called from one thread, the frame thread
// (the runner's only thread). SDL calls the output callback on its own audio
// thread. What the two share is handed over lock-free through atomics: the
// frame thread posts its latest command (play or hold from a position), the
// audio thread posts its latest refill (which frame was audible when, and how
// far the handed audio reaches), and each side takes the other's newest value
// without waiting. The callback touches nothing else but its own refill timer
// and the stream's decoded samples, which never change while the stream is
// open. Only `openStream`, `freeStream` and `closeOutput` wait for the audio
// thread (on SDL's device lock, or closing the device), and only to swap the
// stream; nothing on the frame path does. Two more threads may run: a stream
// opened with `openStreamInBackground` (or `openStreamUndecoded`, once
// `startDecoding` asks) is decoded on a thread of its own,
// which alone touches its samples until it is done (the frame thread then
// takes the stream over without waiting; only freeing it or closing the
// output before that waits for the decoder); and on a sound server, libpulse's
// thread asks how much the server holds after each refill, sharing a few
// lock-free values and a wake-up counter with the audio thread
// (serverLatency.h).
//
// Latency. The device buffer is `OUTPUT_BUFFER_FRAMES` frames (about 23 ms at
// 44,100 Hz). A refill hands that many frames while audio handed before is
// still queued ahead of them: on a device SDL writes to directly, the
// previous buffer; on a sound server (PulseAudio, or PipeWire's PulseAudio
// service), as far as the server's reports of what it holds for the stream
// and its sink's own latency place the heard position behind the handed
// audio, asked on a connection and a thread of the layer's own
// (serverLatency.h). The audible position is the refill's first frame less
// that queue. Between refills it follows the monotonic clock at the device's
// own pace from the refill's moment (wake-up times smoothed, so scheduling
// noise does not show), never past the end of what was handed, and never
// backwards while playing.
//
// Positions are bytes of the decoded audio: 44,100 frames a second of two
// 16-bit channels, 4 bytes a frame, exact to the frame because the whole file
// is decoded when it is opened.
//
// Spectrum. `spectrum` writes `SPECTRUM_SIZE` magnitudes of a 2,048-sample FFT
// (Hann window, channels mixed to mono) of the audio centred on the audible
// position, bin k at k × 44,100 / 2,048 Hz. The scale is 4 / 2,048, so a
// full-scale sine at a bin's centre frequency peaks at 1.0 and one between two
// bins at no less than about 0.85.
namespace audioPlayer {

constexpr int OUTPUT_RATE = audioFormat::SAMPLE_RATE;
constexpr int OUTPUT_BUFFER_FRAMES = 1024;
constexpr int BYTES_PER_FRAME = audioFormat::BYTES_PER_FRAME;
constexpr int SPECTRUM_SIZE = audioFormat::SPECTRUM_SIZE;

// A stream handle; 0 names no stream. A freed stream's handle is never reused.
using StreamHandle = std::uint32_t;

enum class StreamState {
    stopped,  // never played, or played to its end
    playing,
    paused,
    stalled,  // set to play, but the output has not been started
    loading,  // still decoding (openStreamInBackground)
};

// Opens the default output at 44,100 Hz, paused. When no device can be opened
// it says so and plays silently (SDL's dummy output, which consumes audio in
// real time). False only when not even that works; the caller reports it.
bool openOutput();
// Lets the output pull audio. Streams play only once it runs.
void startOutput();
// Frees the stream and closes the output. Safe to call when nothing is open.
void closeOutput();

// Decodes the whole file (MP3, WAV, FLAC, Ogg...) to 44,100 Hz stereo and
// replaces any open stream. 0 when the output is not open or the file cannot
// be read; the caller reports it.
StreamHandle openStream(const char* path);
// Like openStream, but returns at once and decodes on a thread of its own.
// Until the decoding ends the stream is loading: it stands at position 0, not
// playing, with a silent spectrum, and what play, pause and seek ask is kept
// and done once it is decoded (a seek past the end then lands at the end).
// A file that does not decode frees the stream when that shows: its handle
// then names none, as for a failed openStream. Freeing a loading stream, or
// closing the output, waits for its decoder to finish.
StreamHandle openStreamInBackground(const char* path);
// Like openStreamInBackground, but the decoder starts only at startDecoding,
// so a program can open its music at its usual place and keep both cores for
// its first picture; the stream is loading until then.
StreamHandle openStreamUndecoded(const char* path);
// Starts decoding a stream opened undecoded; does nothing for any other
// handle, or a second time.
void startDecoding(StreamHandle stream);
// Whether the handle names a stream (loading or not); the frame thread learns
// here, as in every call, when a decoding ended.
bool isOpen(StreamHandle stream);
// False when the handle names no open stream.
bool freeStream(StreamHandle stream);

// From the beginning when restart is true, or when the stream has played to
// its end; else from its position. Already playing without restart: no change.
void play(StreamHandle stream, bool restart);
// Stops at the audible position, so playing again goes on from there.
void pause(StreamHandle stream);
StreamState state(StreamHandle stream);

// The audible position; 0 for no stream. Never waits on the audio thread.
std::uint64_t position(StreamHandle stream);
// Leaves the stream playing or paused; positions past the end clamp to it.
void seek(StreamHandle stream, std::uint64_t bytes);
// Every stream has the output's layout, so the conversions need no stream.
double bytesToSeconds(std::uint64_t bytes);
// The nearest whole frame; 0 for negative seconds.
std::uint64_t secondsToBytes(double seconds);

// How long a refill's first frame waits before it is heard, in seconds, as
// the clock counts it now: one device buffer until a sound server has said
// how much it holds.
double outputDelay();

// Fills out[0..SPECTRUM_SIZE) as described above; zeros for no stream.
// Allocates nothing.
void spectrum(StreamHandle stream, float* out);

}  // namespace audioPlayer
