#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "captureOptions.h"
#include "project.h"
#include "result.h"
#include "sync.h"
#include "videoEncoder.h"

// One offline capture of the demo, shared by kelvane-capture (all its frames
// into one file) and kelvane-farm (a slice of them per segment): the checks
// of the options against the music, the tracks of the folder it runs in, and
// the drawing of a run of frames into an encoder. It draws the project of the
// working folder (its kelvane.toml, or the shipped demo where there is none)
// with the .track files there. Nothing here prints: every call returns a
// result whose failure the program reports in its own name.
//
// Frame i shows music time t = from / rate + i / fps, at the project's rate
// of whole rows a second: its tracks are read at row t × rate, its spectrum
// is the music's at t (the live spectrum's analysis on the decoded samples),
// its uTime is t. Nothing depends on the wall clock or on which frames were
// drawn before, so a slice drawn alone equals the same frames of a whole
// capture.
//
// Threads: one, the caller's; render makes its own OpenGL context current on
// it. Stop signals (SIGINT, SIGTERM) only set a flag that render reads
// between frames.

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_BAD_INPUT = 2;
constexpr int STATUS_INTERRUPTED = 130;  // as a shell reports a process ended by SIGINT

// A capture's failure carries the status the program ends with. Only where
// it happens is it known whether the input was at fault (a size this OpenGL
// cannot draw is found only once a context is made), the capture failed, or
// a stop signal cut it short; the programs end with that status, so it
// travels with the failure rather than being guessed from its words.
struct CaptureFailure : Failure {
    int status = STATUS_FAILED;
};

template <class T = void> using CaptureResult = Result<T, CaptureFailure>;

// A failed CaptureResult of any type, ending the program with status.
inline Unexpected<CaptureFailure> captureFailed(int status, std::string reason)
{
    return {CaptureFailure{{std::move(reason), {}}, status}};
}
inline Unexpected<CaptureFailure> captureFailed(int status, Failure failure)
{
    return {CaptureFailure{std::move(failure), status}};
}

// Which frames a capture draws, and when each one is in the music.
struct FrameRange {
    int rowRate = 1;  // whole rows a second, as the runner's clock counts
    int fromRow = 0;
    int fps = 60;
    std::int64_t frames = 0;
    std::int64_t firstSample = 0;  // the music's stereo frame at the first video frame

    double rowOf(std::int64_t frame) const { return fromRow + static_cast<double>(frame) * rowRate / fps; }
    double secondsOf(std::int64_t frame) const
    {
        return static_cast<double>(fromRow) / rowRate + static_cast<double>(frame) / fps;
    }
};

// The range, or why the rows do not fit the music. musicFrames < 0: there
// is no music, and so no end but --to.
Result<FrameRange> frameRangeOf(const CaptureOptions& options, int rowRate, std::int64_t musicFrames);

// The encoder's settings for these options (no audio yet: see render).
EncoderSettings encoderSettingsOf(const CaptureOptions& options);

// What render does when a stop signal arrives.
enum class OnStop {
    FinishFile,  // keep the frames done so far in a playable file
    DiscardFile,  // leave nothing: a partial piece must never pass for a whole one
};

// The EGL device a capture draws on, and what chose it.
struct DrawingDevice {
    int device = -1;  // HeadlessContext's number; -1: the default display
    std::string line;  // which device and why, for the task's log; "" for the default
    std::string node;  // a Slurm task's node
    std::string gpuGiven;  // the GPUs Slurm gave the task; "" when none
};

class CaptureSession {
public:
    CaptureSession() = default;
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Checks the options and the working folder's project (status 2 for bad
    // input, as the command line is refused), decodes the music (status 1
    // when it cannot be read unless noAudio), works out the frame range and
    // opens the .track files of the working folder. The capture never dials
    // an editor and never writes the files. It also chooses the device to
    // draw on: --device's, else the GPU Slurm gave the task (gpuAllocation.h),
    // else the default display.
    CaptureResult<> prepare(const CaptureOptions& options, const std::string& resRoot);

    // The device chosen; its line says which and why, for the program to
    // report (empty on the default display without a GPU given).
    const DrawingDevice& drawingOn() const { return drawingDevice; }

    const CaptureOptions& options() const { return settings; }
    const FrameRange& range() const { return frames; }
    const std::vector<std::int16_t>& music() const { return samples; }

    // Builds every shader program on a headless context and draws nothing:
    // status 1 when one does not build (its log is printed by the shader
    // code, mapped to its files), status 2 when the size is beyond this
    // OpenGL.
    CaptureResult<> checkShaders();

    // Draws frames [first, end) of the range into output, with the music
    // under them when withAudio (the music then starts at frame first). The
    // spectrum's band smoothing starts at the state a whole capture has at
    // frame first. Progress goes to standard error. On success, the line
    // saying what the file holds. A stop signal ends it as a failure with
    // status 130, whose reason says what was kept.
    CaptureResult<std::string> render(const std::string& output, std::int64_t first, std::int64_t end, bool withAudio,
                                      OnStop onStop);

    // Called by render on its thread with the frames drawn so far of the
    // frames it draws: with 0 once drawing is set up, then after each frame.
    // It runs between frames, so it should return soon; the farm's segment
    // task writes its progress from here.
    using FrameWatcher = std::function<void(std::int64_t done, std::int64_t frames)>;
    void watchFrames(FrameWatcher watcher) { frameWatcher = std::move(watcher); }

    // Makes SIGINT and SIGTERM request a stop instead of ending the process.
    static void catchStopSignals();
    static bool stopRequested();

private:
    CaptureOptions settings;
    std::string resRoot;
    Project project;
    FrameRange frames;
    std::vector<std::int16_t> samples;  // decoded, interleaved stereo; empty without a music file
    sync_device* device = nullptr;
    FrameWatcher frameWatcher;
    DrawingDevice drawingDevice;

    void chooseDrawingDevice();
};
