/*
 * Plays the demo's side of the editor's TCP connection on the loopback address, and builds the
 * messages and track files that tests send, compare or store. Received bytes gather in one buffer:
 * poll fills it without blocking, take empties it, and waitFor polls before each check of its
 * condition. A peer that failed to connect or was closed holds no descriptor, and its sends and
 * polls return false.
 */
#include "demoPeer.h"

#include "process.h"
#include "sync_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

DemoPeer::DemoPeer(uint16_t port, int receiveBuffer)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Set before connecting, because TCP settles its window scaling during the handshake. Zero or
    // less keeps the system's default.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        close();
}

DemoPeer::~DemoPeer()
{
    close();
}

// Resetting the descriptor makes a second call harmless; the destructor could otherwise close a
// number already reused elsewhere.
void DemoPeer::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool DemoPeer::send(const std::string& data)
{
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that kills the test. A partial write counts as failure too.
    return fd >= 0 && ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

void DemoPeer::greet()
{
    send(std::string(SYNC_CLIENT_GREETING, SYNC_CLIENT_GREETING_SIZE));
}

void DemoPeer::requestTrack(const std::string& name)
{
    send(getTrackMessage(name));
}

void DemoPeer::reportRow(int32_t row)
{
    send(setRowCommand(row));
}

// True means the connection is still open, not that anything arrived. Bytes received before the
// end stay available to take.
bool DemoPeer::poll()
{
    if (fd < 0 || editorClosed)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Zero is the editor's orderly close, and errno counts only after -1. An interrupted or
        // empty read is no closure; the next poll tries again.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            editorClosed = true;
        return !editorClosed;
    }
}

std::string DemoPeer::take()
{
    std::string taken;
    taken.swap(bytes);
    return taken;
}

bool DemoPeer::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // The result is ignored so that a condition can still be met by the last bytes before
            // a close, or by the close itself.
            poll();
            return condition();
        },
        timeout, std::chrono::milliseconds(5));
}

std::string be32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

namespace {
// The array's size sets the length, so zero bytes inside a message are kept.
template <size_t N> std::string bytesOf(const unsigned char (&message)[N])
{
    return std::string(reinterpret_cast<const char*>(message), N);
}
}

std::string getTrackMessage(const std::string& name)
{
    unsigned char header[SYNC_GET_TRACK_HEADER_SIZE];
    sync_pack_get_track(header, static_cast<uint32_t>(name.size()));
    return bytesOf(header) + name;
}

std::string setKeyCommand(uint32_t track, int32_t row, float value, uint8_t interpolation)
{
    unsigned char message[SYNC_SET_KEY_SIZE];
    sync_pack_set_key(message, track, row, value, interpolation);
    return bytesOf(message);
}

std::string deleteKeyCommand(uint32_t track, int32_t row)
{
    unsigned char message[SYNC_DELETE_KEY_SIZE];
    sync_pack_delete_key(message, track, row);
    return bytesOf(message);
}

std::string setRowCommand(int32_t row)
{
    unsigned char message[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(message, row);
    return bytesOf(message);
}

std::string pauseCommand(bool pause)
{
    unsigned char message[SYNC_PAUSE_SIZE];
    sync_pack_pause(message, pause ? 1 : 0);
    return bytesOf(message);
}

std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Unsigned, since a negative char would index before the digits. Bytes 0 and 31 give "00 1F".
    for (unsigned char c : data) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// A little-endian key count, then 9 bytes a key: row, the float's bits, interpolation. Keys are
// written in the order given, unsorted. One key {0, 1.0f, 0} makes 13 bytes, its value stored as
// 00 00 80 3F.
std::string trackFile(const std::vector<FileKey>& keys)
{
    auto le32 = [](uint32_t value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    };
    std::string file = le32(static_cast<uint32_t>(keys.size()));
    for (const FileKey& key : keys) {
        uint32_t bits = 0;
        std::memcpy(&bits, &key.value, sizeof bits);
        file
            += le32(static_cast<uint32_t>(key.row)) + le32(bits) + std::string(1, static_cast<char>(key.interpolation));
    }
    return file;
}
