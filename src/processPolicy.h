#pragma once

// How a program's process treats memory, decided once by its main before
// anything else runs: these settings hold for the whole process and for the
// children it starts, so no library unit sets them for the programs that
// link it. Each program calls the ones it wants at the top of main; a test
// or a benchmark that drives a library in its own process calls what the
// program it stands for would. Stands on nothing; call from the main thread
// before any other thread starts.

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

// What a capture task reserves on a node is mostly x264's frames, and x264
// asks for transparent huge pages for each frame, rounded up to whole 2 MB
// pages: that kept 6 to 9 MB more resident at 1080p to save about 6% of the
// encoding time (under 2% of a 1080p capture's, which is mostly drawing).
// The programs that encode turn them off for the whole process, which the
// kernel keeps across fork and exec, so segments a farm starts inherit it.
//
// Keeps this process from transparent huge pages, whatever it asks for.
// A kernel without the setting (before Linux 3.15) leaves the process as it
// was: it then only holds more memory.
void keepTransparentHugePagesOff();
