#pragma once

#include <deque>
#include <optional>
#include <string>

#include "report.h"

// The editor's one place for what went wrong or what just happened. The
// screen shows the latest line; the tests read them all. Nothing is printed,
// because the terminal belongs to the screen while the editor runs: the
// units speak only through report(), and while a ReportsToMessages lives,
// every line they report (the sync library's too) lands here.
class Messages {
public:
    void report(std::string line);
    // A report sink (report.h) whose data is a Messages: each line as the
    // default sink would write it, its tag and place before it. A warning or
    // an error stays until the next key: one found before anyone looks (a
    // damaged track file read at the start) must not be drawn over unseen.
    static void sink(void* messages, const Report& line);
    // A key was pressed: the line kept for it is seen.
    void keyPressed() { held.reset(); }
    // The line the screen shows.
    const std::string& latest() const;
    bool contains(const std::string& text) const;

private:
    // Reports a line that stays on the screen until the next key, whatever
    // is reported meanwhile.
    void reportUntilKey(std::string line);

    // Old lines are dropped so a peer that keeps failing cannot grow memory.
    static constexpr size_t KEPT_LINES = 64;
    std::deque<std::string> lines;
    std::optional<std::string> held;
};

// Every report goes to `messages` while it lives, and to the default sink
// again once it goes: the editor holds one while the screen owns the
// terminal, a test around the code it checks.
class ReportsToMessages {
public:
    explicit ReportsToMessages(Messages& messages) { setReportSink(Messages::sink, &messages); }
    ~ReportsToMessages() { setReportSink(nullptr, nullptr); }
    ReportsToMessages(const ReportsToMessages&) = delete;
    ReportsToMessages& operator=(const ReportsToMessages&) = delete;
};
