#pragma once

// The runner's start-up writes tens of megabytes it has just been given: the
// OpenGL driver's full-screen targets and compiled programs. Where the kernel
// hands out transparent huge pages only on request, each 4 KiB page of that
// costs a fault of its own. On a virtual machine with a software renderer
// huge pages took the first picture from 600 ms after start to 400 (the
// targets and programs from 110 ms to 20), for 4 MiB more resident memory.
// glibc asks for huge pages when its tunable says so, and reads it only at
// process start: so the runner starts itself once more with it set. A tool
// that follows one process (heaptrack, valgrind without --trace-children)
// sees only the start that ended there: give the runner the tunable first.
//
// Starts this program anew as argv, with glibc.malloc.hugetlb=1 added to
// GLIBC_TUNABLES, when the kernel gives huge pages on request and the
// tunable is not set yet (a person who set it has the last word). Returns
// only when it did not: then the run goes on as it was.
void restartWithHugePages(char** argv);
