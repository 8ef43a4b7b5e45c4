#pragma once

#include <string>

class Messages;

// While the screen owns the terminal, whatever the sync library prints on
// standard output (a damaged or unwritable track file) would tear the
// picture. This sends standard output into a pipe and turns each line into a
// message for the status line. The pipe never blocks the writer: when it is
// full, further output is lost rather than hanging the editor.
class OutputCapture {
public:
    explicit OutputCapture(Messages& messages);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool ok() const { return readFd >= 0; }
    int fd() const { return readFd; }
    // Reports every complete line waiting in the pipe.
    void drain();

private:
    static constexpr size_t LONGEST_LINE = 4096;

    Messages& messages;
    int readFd = -1;
    int savedStdout = -1;
    std::string partial;
};
