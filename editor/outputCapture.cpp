/*
 * The constructor swaps standard output for the write end of a non-blocking pipe, drain() cuts
 * what arrives into lines, and the destructor puts the saved descriptor back. readFd stays -1 when
 * the setup fails, which turns drain() and the destructor into no-ops.
 */
#include "outputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "messages.h"

OutputCapture::OutputCapture(Messages& messages) : messages(messages)
{
    int ends[2];
    // Text still buffered belongs to the old destination, so it goes out before the swap.
    std::fflush(stdout);
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    savedStdout = dup(STDOUT_FILENO);
    if (savedStdout < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
        close(ends[0]);
        close(ends[1]);
        if (savedStdout >= 0)
            close(savedStdout);
        savedStdout = -1;
        return;
    }
    close(ends[1]);
    readFd = ends[0];
}

OutputCapture::~OutputCapture()
{
    if (readFd < 0)
        return;
    std::fflush(stdout);
    drain();
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(readFd);
}

void OutputCapture::drain()
{
    if (readFd < 0)
        return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(readFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            // An overlong line is reported in pieces of 4096 characters.
            if (buffer[i] == '\n' || partial.size() == LONGEST_LINE) {
                messages.report(partial);
                partial.clear();
                if (buffer[i] == '\n')
                    continue;
            }
            partial.push_back(buffer[i]);
        }
    }
}
