#pragma once

// Kills a process in the middle of saving, again and again, for the tests
// that a save leaves the old file or the new one whole at any moment.

#include <sys/types.h>

#include <functional>

// Times four calls of save (1, 0, 1, 0: it writes version 1 or 0 of its
// files), then `kills` times forks a child that saves the two versions in
// turn for ever and kills it with SIGKILL at a moment within about one save's
// time from the start of its first save (even kills) or of its second (odd
// kills), however fast this disk syncs; check then looks at what the killed
// child left. The moments come from a fixed seed, so a failure repeats.
// Stops at the first fatal failure, its own (the child ended by itself) or
// check's.
void killSavesMidway(int kills, const std::function<void(int which)>& save,
                     const std::function<void(pid_t killed, int kill)>& check);
