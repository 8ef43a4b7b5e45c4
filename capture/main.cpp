// kelvane-capture: renders the demo offline to a video file with its music,
// frame by frame at a fixed rate however long each frame takes to draw, with
// no display. Run in the demo's folder, like the runner: its kelvane.toml (or
// the shipped demo where there is none) and its .track files. What a frame
// shows is the capture session's (captureSession.h).
#include <cstdio>
#include <string>

#include "captureOptions.h"
#include "captureSession.h"
#include "report.h"

namespace {
const std::string RES_ROOT = KELVANE_RES_ROOT;

// A line of the capture: its summary when it succeeded, else what stopped it.
int say(int status, const std::string& message)
{
    report(status == 0 ? ReportLevel::progress : ReportLevel::error, "kelvane-capture: " + message);
    return status;
}
}

int main(int argc, char** argv)
{
    CaptureOptions options;
    const std::string problem = CaptureOptions::parse(argc, argv, options);
    if (!problem.empty())
        return say(STATUS_BAD_INPUT, problem);
    if (options.action == CaptureOptions::Action::Help) {
        std::printf("kelvane-capture: renders a Kelvane demo offline to a video\n%s\n", CAPTURE_USAGE);
        return 0;
    }
    if (options.action == CaptureOptions::Action::Version) {
        std::printf("kelvane-capture %s\n", KELVANE_VERSION);
        return 0;
    }

    CaptureSession session;
    const Outcome prepared = session.prepare(options, RES_ROOT);
    if (prepared.status != 0)
        return say(prepared.status, prepared.message);
    CaptureSession::catchStopSignals();
    const Outcome done
        = session.render(options.output, 0, session.range().frames, !options.noAudio, OnStop::FinishFile);
    return say(done.status, done.message);
}
