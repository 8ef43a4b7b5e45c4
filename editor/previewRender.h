#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

class OwnChildren;

// A preview of some rows of the demo, rendered in the background by
// kelvane-capture at a small size into preview_<from>-<to>.mp4 in the
// working folder, so the author checks a section at full quality without
// waiting for the whole video. The capture reads the saved track files, as
// the demo does at start.
//
// The capture runs as the editor's child from an argument vector (no shell):
// the one beside the editor's own executable, else the one on the PATH. It
// writes to preview_<from>-<to>.part.mp4, renamed over the preview only
// once it succeeds, so a cancelled or failed render never replaces a good
// preview. Its progress and its messages come from its standard error. The
// end is reported: the file's name, or the capture's own reason.
// Everything runs on the editor's one thread and never waits, except the
// destructor, which ends a render still running.
class PreviewRender {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FRAMES_PER_SECOND = 30;
    static constexpr const char* SIZE = "480x270";
    // How long a cancelled capture may take to finish before SIGKILL.
    static constexpr std::chrono::milliseconds STOP_GRACE{2000};

    // `capture` is the program to run: a path, or a name to find on the PATH.
    PreviewRender(std::string capture, OwnChildren& children);
    ~PreviewRender();
    PreviewRender(const PreviewRender&) = delete;
    PreviewRender& operator=(const PreviewRender&) = delete;

    // kelvane-capture beside this program's executable when it is there,
    // else its bare name for the PATH.
    static std::string findCapture();
    static std::string fileName(int32_t fromRow, int32_t toRow);

    // Renders the rows from `fromRow` up to `toRow` (the row it ends at), or
    // says why it cannot start.
    Result<> start(int32_t fromRow, int32_t toRow);
    // Ends the render without waiting; its partial file goes once it has ended.
    void cancel();
    bool running() const { return pid > 0; }
    // The status line's words while a render runs, "" otherwise.
    std::string progress(Clock::time_point now = Clock::now()) const;

    void addPollFds(std::vector<pollfd>& fds) const;
    // Reads the capture's progress, notices its end, and moves a cancel on.
    void service(Clock::time_point now = Clock::now());

private:
    static constexpr size_t LONGEST_LINE = 400;

    void readErrors();
    void takeLine(std::string line);
    void finish(int status);
    void removePartial() const;

    std::string capture;
    OwnChildren& children;
    pid_t pid = -1;
    int errFd = -1;
    int32_t from = 0, to = 0;
    std::string partial, target;
    std::string pending;  // the start of a line not ended yet
    std::string lastProgress;  // "frame N/M" from the capture's latest progress line
    std::string lastComplaint;  // the capture's latest "kelvane-capture: ..." line
    Clock::time_point started;
    bool cancelled = false;
    Clock::time_point killAt;
};
