/*
 * Turns frame counts into a line of progress text and hands it to the report sink, at most once a
 * period except for the line that says the end. Both forms of update store the latest figures, and
 * print builds the line from what is stored.
 */
#include "progressLine.h"

#include <cstdio>

#include "report.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto TERMINAL_PERIOD = std::chrono::milliseconds(250);
constexpr auto LOG_PERIOD = std::chrono::seconds(5);
}

std::string clockText(double seconds)
{
    // Rounded to the nearest second before splitting: 59.6 gives "1:00", and 3725 gives "1:02:05".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// lastPrint starts equal to start, so the first line waits a full period unless the work is done
// sooner.
ProgressLine::ProgressLine(std::int64_t totalFrames, bool terminal)
    : total(totalFrames), terminal(terminal), start(Clock::now()), lastPrint(start)
{
}

double ProgressLine::elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ProgressLine::update(std::int64_t done)
{
    const double seconds = elapsed();
    update(done, seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0, "");
}

void ProgressLine::update(std::int64_t done, double rate, const std::string& note)
{
    const auto now = Clock::now();
    // The line that says the end is always shown, once.
    const bool finished = done >= total && !(shown && lastDone >= total);
    // Stored after finished is worked out, since that test needs the count of the update before.
    lastDone = done;
    lastRate = rate;
    lastNote = note;
    if (now - lastPrint < (terminal ? TERMINAL_PERIOD : LOG_PERIOD) && !finished)
        return;
    lastPrint = now;
    print();
}

void ProgressLine::print()
{
    // With 300 of 1200 frames done at 30 fps, 900 / 30 gives "0:30". A rate of 0 would divide by
    // zero, so it shows "?".
    const std::string left = lastDone >= total ? clockText(0.0)
        : lastRate > 0.0                       ? clockText(static_cast<double>(total - lastDone) / lastRate)
                                               : "?";
    char figures[160];
    std::snprintf(figures, sizeof figures, "frame %lld/%lld  %.1f fps  elapsed %s  left %s",
                  static_cast<long long>(lastDone), static_cast<long long>(total), lastRate,
                  clockText(elapsed()).c_str(), left.c_str());
    const std::string line = figures + (lastNote.empty() ? "" : "  " + lastNote);
    report({.severity = Severity::progress, .text = line, .transient = true});
    shown = true;
}

void ProgressLine::end()
{
    report({.severity = Severity::progress, .text = "", .transient = true});
}
