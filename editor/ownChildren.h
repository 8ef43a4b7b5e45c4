#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>

// The children the editor starts for itself beside the demo it runs with
// --run (a preview render). The demo's handling takes everything below the
// editor as the demo's, since the editor adopts what the demo leaves behind;
// it leaves these children and what they start alone instead, and when its
// collecting of ended children picks one of them up, the end is kept here
// for its owner. One thread, the editor's.
class OwnChildren {
public:
    void add(pid_t pid) { running.insert(pid); }
    bool has(pid_t pid) const { return running.count(pid) != 0; }
    const std::set<pid_t>& all() const { return running; }
    // Keeps the wait status of one of them that someone else collected.
    void ended(pid_t pid, int status);
    // The child's wait status once it has ended, then forgets it; collects
    // it here when nobody has yet. `wait`: blocks until it ends.
    std::optional<int> end(pid_t pid, bool wait = false);

private:
    std::set<pid_t> running;
    std::map<pid_t, int> ends;
};
