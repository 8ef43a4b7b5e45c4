/*
 * Plays the editor's end of the sync connection over loopback TCP and builds the messages of both
 * ends as byte vectors. The constructor binds and listens on the caller's thread, then a second
 * thread accepts one client, reads its greeting and sends the chosen answer. Both threads use the
 * connection and the match result without a lock, so a test has to call greeted(), which joins the
 * thread, before it sends, receives or disconnects.
 */
#include "scriptedEditor.h"

#include "sync_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Spent at most twice, once waiting for a client and once for its greeting, so a join can take
// about ten seconds.
constexpr std::chrono::seconds GREETING_WAIT{5};

// True also when the peer has closed, so a read after it can still give 0 bytes. On the listener
// it means a client is waiting. A failed poll counts as a time-out.
bool waitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

template <size_t N> Bytes bytesOf(const unsigned char (&message)[N])
{
    return Bytes(message, message + N);
}

}  // namespace

ScriptedEditor::ScriptedEditor(Answer answer, uint16_t port)
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // getsockname overwrites address with the port really bound, which is how port 0 becomes a
    // usable number. On failure no thread starts and the port stays 0, so greeted() returns false.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("scripted editor: listen");
        return;
    }
    listenPort = ntohs(address.sin_port);
    greeter = std::thread([this, answer] { greet(answer); });
}

ScriptedEditor::~ScriptedEditor()
{
    // The thread still uses both sockets, so they may be closed only after the join.
    if (greeter.joinable())
        greeter.join();
    disconnect();
    if (listener >= 0)
        close(listener);
}

void ScriptedEditor::greet(Answer answer)
{
    if (!waitReadable(listener, GREETING_WAIT))
        return;
    connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
        return;
    const Bytes expected(SYNC_CLIENT_GREETING, SYNC_CLIENT_GREETING + SYNC_CLIENT_GREETING_SIZE);
    // A late, short or different greeting only clears the flag; the answer goes out regardless.
    greetingMatched = receive(expected.size(), GREETING_WAIT) == expected;
    const Bytes hello(SYNC_EDITOR_GREETING, SYNC_EDITOR_GREETING + SYNC_EDITOR_GREETING_SIZE);
    Bytes wrong = hello;
    // Only the last byte differs, so a client that compares less than the whole greeting would
    // accept it.
    wrong.back() = '?';
    switch (answer) {
    case Answer::Hello:
        send(hello);
        break;
    case Answer::Wrong:
        send(wrong);
        break;
    case Answer::Short:
        send(Bytes(hello.begin(), hello.begin() + 5));
        break;
    // The connection stays open, so the client meets silence and not an end of stream.
    case Answer::Silent:
        break;
    }
}

bool ScriptedEditor::greeted()
{
    if (greeter.joinable())
        greeter.join();
    return greetingMatched;
}

void ScriptedEditor::send(const Bytes& bytes)
{
    size_t sent = 0;
    while (connection >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed client into an error; otherwise SIGPIPE would end
        // the test program.
        ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

Bytes ScriptedEditor::receive(size_t count, std::chrono::milliseconds timeout)
{
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (connection >= 0 && got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative time-out would make poll wait for ever, so a passed deadline has to end the
        // loop first.
        if (left.count() < 0 || !waitReadable(connection, left))
            break;
        uint8_t buffer[4096];
        // Never reads past count: what follows stays in the socket for the next call.
        ssize_t n = recv(connection, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

Bytes ScriptedEditor::receiveAll(std::chrono::milliseconds timeout)
{
    // The count is out of reach, so this ends at the time-out or when the client closes.
    return receive(SIZE_MAX, timeout);
}

void ScriptedEditor::disconnect()
{
    if (connection >= 0)
        close(connection);
    // With -1, later sends and receives do nothing and a second disconnect closes nothing.
    connection = -1;
}

void PrintTo(ScriptedEditor::Answer answer, std::ostream* out)
{
    switch (answer) {
    case ScriptedEditor::Answer::Hello:
        *out << "Hello";
        break;
    case ScriptedEditor::Answer::Wrong:
        *out << "WrongAnswer";
        break;
    case ScriptedEditor::Answer::Short:
        *out << "ShortAnswer";
        break;
    case ScriptedEditor::Answer::Silent:
        *out << "SilentPeer";
        break;
    }
}

Bytes setKeyCommand(uint32_t track, int32_t row, float value, uint8_t interpolation)
{
    unsigned char message[SYNC_SET_KEY_SIZE];
    sync_pack_set_key(message, track, row, value, interpolation);
    return bytesOf(message);
}

Bytes deleteKeyCommand(uint32_t track, int32_t row)
{
    unsigned char message[SYNC_DELETE_KEY_SIZE];
    sync_pack_delete_key(message, track, row);
    return bytesOf(message);
}

Bytes setRowCommand(int32_t row)
{
    unsigned char message[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(message, row);
    return bytesOf(message);
}

Bytes pauseCommand(uint8_t flag)
{
    unsigned char message[SYNC_PAUSE_SIZE];
    sync_pack_pause(message, flag);
    return bytesOf(message);
}

Bytes getTrackRequest(const std::string& name)
{
    unsigned char header[SYNC_GET_TRACK_HEADER_SIZE];
    sync_pack_get_track(header, static_cast<uint32_t>(name.size()));
    // Sized once for the whole request, so the name is appended in place.
    Bytes out;
    out.reserve(sizeof header + name.size());
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    // Two digits, a space and the terminating null; {0x0A, 0xFF} becomes "0A FF" once the last
    // space is dropped.
    char pair[4];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        out += pair;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}
