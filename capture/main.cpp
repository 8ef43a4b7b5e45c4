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

std::string deviceList(const std::vector<EglDevice>& devices)
{
    std::string text;
    for (const EglDevice& device : devices)
        text += (text.empty() ? "" : "\n") + describeEglDevice(device);
    return text.empty() ? "EGL lists no device" : text;
}

int listDevices()
{
    std::vector<EglDevice> devices;
    const std::string why = queryEglDevices(true, devices);
    if (!why.empty())
        return say(STATUS_FAILED, why);
    answer(deviceList(devices));
    return 0;
}

// --device names one EGL lists, or the capture is refused with the list.
int checkDevice(int device)
{
    std::vector<EglDevice> devices;
    // Only a refusal shows what the drivers say, which takes a context on each.
    std::string why = queryEglDevices(false, devices);
    if (why.empty() && static_cast<std::size_t>(device) < devices.size())
        return 0;
    if (why.empty())
        why = queryEglDevices(true, devices);
    if (!why.empty())
        return say(STATUS_BAD_INPUT, "--device " + std::to_string(device) + ": " + why);
    say(STATUS_BAD_INPUT,
        "--device " + std::to_string(device) + ": EGL lists " + std::to_string(devices.size()) + " device"
            + (devices.size() == 1 ? "" : "s") + ":");
    report(Severity::error, "", deviceList(devices));
    return STATUS_BAD_INPUT;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    keepTransparentHugePagesOff();
    quietFfmpegLog();
    CaptureOptions options;
    std::string asked;
    const std::string problem = CaptureOptions::parse(argc, argv, options, asked);
    if (!problem.empty())
        return say(STATUS_BAD_INPUT, problem);
    if (options.action == CaptureOptions::Action::Help || options.action == CaptureOptions::Action::Version) {
        answer(asked);
        return 0;
    }

    if (options.action == CaptureOptions::Action::ListDevices)
        return listDevices();
    if (options.device) {
        const int refused = checkDevice(*options.device);
        if (refused != 0)
            return refused;
    }

    std::string resRoot;
    const std::string noResources = findResourceRoot(resRoot);
    if (!noResources.empty())
        return say(STATUS_FAILED, noResources);
    CaptureSession session;
    const Outcome prepared = session.prepare(options, resRoot);
    if (prepared.status != 0)
        return say(prepared.status, prepared.message);
    if (!session.drawingOn().line.empty())
        say(0, session.drawingOn().line);
    CaptureSession::catchStopSignals();
    const Outcome done
        = session.render(options.output, 0, session.range().frames, !options.noAudio, OnStop::FinishFile);
    return say(done.status, done.message);
}
