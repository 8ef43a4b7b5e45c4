// kelvane-capture: renders the demo offline to a video file with its music,
// frame by frame at a fixed rate however long each frame takes to draw, with
// no display. Run in the demo's folder, like the runner: its kelvane.toml (or
// the shipped demo where there is none) and its .track files. What a frame
// shows is the capture session's (captureSession.h).
#include <string>
#include <vector>

#include "captureOptions.h"
#include "captureSession.h"
#include "eglDevices.h"
#include "ffmpegLog.h"
#include "plainAnswer.h"
#include "processPolicy.h"
#include "report.h"
#include "resourceRoot.h"

namespace {
constexpr std::string_view PROGRAM = "kelvane-capture";

// A line of the capture: its summary when it succeeded, else what stopped it.
int say(int status, const std::string& message)
{
    report(status == 0 ? Severity::progress : Severity::error, PROGRAM, message);
    return status;
}

// What stopped the capture, said, ending the program with the status it means.
int say(const CaptureFailure& failure)
{
    return say(failure.status, failureText(failure));
}

std::string deviceList(const std::vector<EglDevice>& devices)
{
    std::string text;
    for (const EglDevice& device : devices)
        text += (text.empty() ? "" : "\n") + describeEglDevice(device);
    return text.empty() ? "EGL lists no device" : text;
}

int listDevices()
{
    const Result<std::vector<EglDevice>> devices = queryEglDevices(true);
    if (!devices)
        return say(STATUS_FAILED, devices.error().reason);
    answer(deviceList(*devices));
    return 0;
}

// --device names one EGL lists, or the capture is refused with the list.
int checkDevice(int device)
{
    // Only a refusal shows what the drivers say, which takes a context on each.
    Result<std::vector<EglDevice>> devices = queryEglDevices(false);
    if (devices && static_cast<std::size_t>(device) < devices->size())
        return 0;
    if (devices)
        devices = queryEglDevices(true);
    if (!devices)
        return say(STATUS_BAD_INPUT, "--device " + std::to_string(device) + ": " + devices.error().reason);
    say(STATUS_BAD_INPUT,
        "--device " + std::to_string(device) + ": EGL lists " + std::to_string(devices->size()) + " device"
            + (devices->size() == 1 ? "" : "s") + ":");
    report(Severity::error, "", deviceList(*devices));
    return STATUS_BAD_INPUT;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    keepTransparentHugePagesOff();
    quietFfmpegLog();
    const Result<CaptureOptions> parsed = CaptureOptions::parse(argc, argv);
    if (!parsed)
        return say(STATUS_BAD_INPUT, failureText(parsed.error()));
    const CaptureOptions& options = *parsed;
    if (options.action == CaptureOptions::Action::Help || options.action == CaptureOptions::Action::Version) {
        answer(options.answer);
        return 0;
    }

    if (options.action == CaptureOptions::Action::ListDevices)
        return listDevices();
    if (options.device) {
        const int refused = checkDevice(*options.device);
        if (refused != 0)
            return refused;
    }

    const Result<std::string> resRoot = findResourceRoot();
    if (!resRoot)
        return say(STATUS_FAILED, resRoot.error().reason);
    CaptureSession session;
    if (const CaptureResult<> prepared = session.prepare(options, *resRoot); !prepared)
        return say(prepared.error());
    if (!session.drawingOn().line.empty())
        say(0, session.drawingOn().line);
    CaptureSession::catchStopSignals();
    const CaptureResult<std::string> done
        = session.render(options.output, 0, session.range().frames, !options.noAudio, OnStop::FinishFile);
    return done ? say(0, *done) : say(done.error());
}
