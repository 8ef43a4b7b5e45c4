#include "editorLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report.h"
#include "sync_wire.h"

namespace {
constexpr std::string_view EDITOR_GREETING{SYNC_EDITOR_GREETING, SYNC_EDITOR_GREETING_SIZE};

// One service call reads at most this much, so a flooding peer cannot starve the keyboard.
constexpr size_t READ_BUDGET = 256 * 1024;

// N comes from the array's type, so the whole message is copied, zero bytes included.
template <size_t N> std::string bytesOf(const unsigned char (&message)[N])
{
    return std::string(reinterpret_cast<const char*>(message), N);
}

// Reads errno, so it has to run before close() or another call that may change it.
std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}
}

EditorLink::EditorLink(LinkLimits limits) : limits(limits) {}

// Unlike drop(), this leaves no event and no message; output still waiting is lost.
EditorLink::~EditorLink()
{
    if (peerFd >= 0)
        close(peerFd);
    if (listenFd >= 0)
        close(listenFd);
}

Result<> EditorLink::listen(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed(systemError("cannot create the editor socket"));
    // A restarted editor must get its port back while the old connection lingers in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        const std::string why = systemError(("cannot listen on 127.0.0.1:" + std::to_string(port)).c_str());
        close(fd);
        return failed(why);
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    listenFd = fd;
    boundPort = ntohs(address.sin_port);
    return {};
}

void EditorLink::addPollFds(std::vector<pollfd>& fds) const
{
    if (listenFd >= 0)
        fds.push_back({listenFd, POLLIN, 0});
    if (peerFd >= 0) {
        // POLLOUT is asked for only while output waits: an idle socket is nearly always writable,
        // and poll would return at once every time.
        short wanted = POLLIN;
        if (outputSent < output.size())
            wanted |= POLLOUT;
        fds.push_back({peerFd, wanted, 0});
    }
}

std::vector<LinkEvent> EditorLink::service()
{
    Clock::time_point now = Clock::now();
    acceptPending(now);
    if (peerFd >= 0)
        readPending();
    if (peerFd >= 0)
        flushOutput(now);
    if (peerFd >= 0)
        checkLimits(now);
    std::vector<LinkEvent> happened;
    // The swap leaves `events` empty, so each event is handed out once.
    happened.swap(events);
    return happened;
}

void EditorLink::acceptPending(Clock::time_point now)
{
    if (listenFd < 0)
        return;
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                report(Severity::warning, "", systemError("cannot accept a demo"));
            return;
        }
        // A demo that gave up its connection may have been queued behind it:
        // whatever the peer sent (its end, most likely) counts first.
        if (peerFd >= 0)
            readPending();
        if (peerFd >= 0) {
            // Closing at once lets the newcomer's greeting fail fast instead of waiting in the backlog.
            close(fd);
            report(Severity::warning, "", "refused a second demo: one is already connected");
            continue;
        }
        peerFd = fd;
        state = State::Greeting;
        greetingDeadline = now + limits.greeting;
        lastOutputProgress = now;
        incoming = DemoMessages();
        output.clear();
        outputSent = 0;
    }
}

void EditorLink::readPending()
{
    char buffer[16384];
    size_t total = 0;
    while (total < READ_BUDGET) {
        ssize_t n = recv(peerFd, buffer, sizeof buffer, 0);
        if (n > 0) {
            take(std::string_view(buffer, static_cast<size_t>(n)));
            if (peerFd < 0)
                return;
            total += static_cast<size_t>(n);
            continue;
        }
        // A demo that closes with our bytes unread resets the connection
        // instead of ending it: it left all the same.
        if (n == 0 || errno == ECONNRESET) {
            // Whatever complete messages came before the end have counted.
            drop(Severity::notice, state == State::Ready ? "demo disconnected" : "demo left before greeting");
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            drop(Severity::error, systemError("connection to the demo failed"));
        return;
    }
}

void EditorLink::take(std::string_view bytes)
{
    std::vector<DemoMessages::Message> taken;
    const Result<> fed = incoming.feed(bytes, taken);
    for (DemoMessages::Message& message : taken) {
        switch (message.kind) {
        case DemoMessages::Message::Kind::Greeting:
            // Connected for the session at once, so what it queues for the
            // demo follows the answer; connected for the screen only once
            // the answer is out (see flushOutput).
            state = State::Answering;
            queue(std::string(EDITOR_GREETING));
            answerEnd = output.size();
            events.push_back({LinkEvent::Kind::Connected, {}, 0});
            break;
        case DemoMessages::Message::Kind::TrackRequest:
            events.push_back({LinkEvent::Kind::TrackRequested, std::move(message.trackName), 0});
            break;
        case DemoMessages::Message::Kind::RowReport:
            events.push_back({LinkEvent::Kind::RowReported, {}, message.row});
            break;
        }
    }
    if (!fed)
        drop(Severity::error, fed.error().reason);  // fed holds its own copy: dropping the peer resets the parser
}

void EditorLink::flushOutput(Clock::time_point now)
{
    while (outputSent < output.size()) {
        ssize_t n = send(peerFd, output.data() + outputSent, output.size() - outputSent, MSG_NOSIGNAL);
        if (n > 0) {
            outputSent += static_cast<size_t>(n);
            lastOutputProgress = now;
            if (state == State::Answering && outputSent >= answerEnd) {
                // Only a demo still there when its greeting is answered
                // counts: one that gave up has already closed, and its end
                // was read before we got here.
                state = State::Ready;
                report(Severity::notice, "", "demo connected");
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        drop(Severity::error, systemError("cannot send to the demo"));
        return;
    }
    output.clear();
    outputSent = 0;
    lastOutputProgress = now;
}

void EditorLink::checkLimits(Clock::time_point now)
{
    if (state == State::Greeting && now >= greetingDeadline)
        drop(Severity::error, "a demo connected but did not greet; disconnected it");
    else if (outputSent < output.size() && now - lastOutputProgress >= limits.stalledOutput)
        drop(Severity::error, "the demo stopped reading; disconnected it");
}

bool EditorLink::queue(const std::string& bytes)
{
    if (state != State::Answering && state != State::Ready)
        return false;
    if (outputSent == output.size()) {
        // The stall clock starts when there is something to send.
        output.clear();
        outputSent = 0;
        lastOutputProgress = Clock::now();
    }
    // Sent by the next service(): the main loop polls for writing while output waits.
    output += bytes;
    return true;
}

void EditorLink::drop(Severity severity, const std::string& why)
{
    close(peerFd);
    peerFd = -1;
    if (state == State::Answering || state == State::Ready)
        events.push_back({LinkEvent::Kind::Disconnected, {}, 0});
    state = State::NoPeer;
    incoming = DemoMessages();
    output.clear();
    outputSent = 0;
    report(severity, "", why);
}

bool EditorLink::sendSetKey(uint32_t track, int32_t row, float value, uint8_t interpolation)
{
    // Sized by this message's own constant, as bytesOf() sends the whole array: spare bytes would
    // be taken as the start of the next message.
    unsigned char message[SYNC_SET_KEY_SIZE];
    sync_pack_set_key(message, track, row, value, interpolation);
    return queue(bytesOf(message));
}

bool EditorLink::sendDeleteKey(uint32_t track, int32_t row)
{
    unsigned char message[SYNC_DELETE_KEY_SIZE];
    sync_pack_delete_key(message, track, row);
    return queue(bytesOf(message));
}

// Uses the same size constant as the row reports that DemoMessages takes from the demo, here in
// the other direction.
bool EditorLink::sendSetRow(int32_t row)
{
    unsigned char message[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(message, row);
    return queue(bytesOf(message));
}

bool EditorLink::sendPause(bool pause)
{
    unsigned char message[SYNC_PAUSE_SIZE];
    sync_pack_pause(message, pause ? 1 : 0);
    return queue(bytesOf(message));
}

bool EditorLink::sendSaveTracks()
{
    unsigned char message[SYNC_SAVE_TRACKS_SIZE];
    sync_pack_save_tracks(message);
    return queue(bytesOf(message));
}
