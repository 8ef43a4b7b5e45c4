#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A scripted demo for the editor's tests: a plain loopback TCP client that
// sends exactly the bytes a test gives it and collects what the editor sends.
class DemoPeer {
public:
    // Connects to 127.0.0.1:port. A nonzero receiveBuffer shrinks the
    // socket's receive buffer first, for a demo that barely reads.
    explicit DemoPeer(uint16_t port, int receiveBuffer = 0);
    ~DemoPeer();
    DemoPeer(const DemoPeer&) = delete;
    DemoPeer& operator=(const DemoPeer&) = delete;

    bool connected() const { return fd >= 0; }
    bool send(const std::string& bytes);
    void greet();
    void requestTrack(const std::string& name);
    void reportRow(int32_t row);
    void close();

    // Collects what has arrived without waiting; false once the editor has closed the connection.
    bool poll();
    bool closedByEditor() const { return editorClosed; }
    const std::string& received() const { return bytes; }
    // Everything received so far, forgotten by the next call.
    std::string take();
    // Polls until the condition holds; false on time-out.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int fd = -1;
    bool editorClosed = false;
    std::string bytes;
};

// The wire's bytes, written out independently of the editor's own encoder.
std::string be32(uint32_t value);
std::string getTrackMessage(const std::string& name);
std::string setKeyCommand(uint32_t track, int32_t row, float value, uint8_t interpolation);
std::string deleteKeyCommand(uint32_t track, int32_t row);
std::string setRowCommand(int32_t row);
std::string pauseCommand(bool pause);
std::string hex(const std::string& bytes);
// A .track file's bytes for the given keys (row, value, interpolation).
struct FileKey {
    int32_t row;
    float value;
    uint8_t interpolation;
};
std::string trackFile(const std::vector<FileKey>& keys);
