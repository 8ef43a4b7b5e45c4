#pragma once

#include <string>

#include "result.h"

// Where a program finds the resources it ships with (res/: the built-in
// demo's shaders and music, the runtime's vertex and post shaders), looked
// for relative to the program's own executable, so one build of it runs
// from the build folder, from any `cmake --install` prefix and from the
// Debian package alike:
//   <the executable's folder>/res/                  the build folder, where
//       res/ links to the sources' one; or a test's folder beside a copy of
//       the program
//   <the executable's folder>/../share/kelvane/res/ an installation, the
//       package's under /usr
// The executable is /proc/self/exe, which names the file itself, never a
// symbolic link that was started: a link to a program elsewhere finds that
// program's resources.
//
// Nothing here reports or keeps state; any thread may call it.

// The first of those folders that is there (its canonical path, ending in
// '/'); else a failure saying where it looked.
Result<std::string> findResourceRoot();

// The running program's own file, as /proc/self/exe names it: what a program
// finds beside itself (its resources, the capture, the player's runtime)
// is looked for from there, and a program that starts itself again runs it.
Result<std::string> ownExecutable();
