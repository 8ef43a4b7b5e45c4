#pragma once

#include <poll.h>

#include "result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "demoMessages.h"
#include "report.h"

// What the demo did since the last EditorLink::service call, in arrival order.
struct LinkEvent {
    enum class Kind { Connected, Disconnected, TrackRequested, RowReported };
    Kind kind;
    std::string trackName;  // TrackRequested
    int32_t row = 0;  // RowReported
};

// How long a peer may keep the editor waiting before it is dropped.
struct LinkLimits {
    // A peer that connects but does not greet would keep the one seat.
    std::chrono::milliseconds greeting{3000};
    // A demo that stops reading would make the output queue grow forever.
    std::chrono::milliseconds stalledOutput{5000};
};

// The editor's side of the sync link: a TCP server on 127.0.0.1 that serves
// one demo at a time. Nothing here blocks: the main loop waits on pollFds()
// and then calls service(), so a peer that stalls or sends garbage can cost
// the editor a dropped connection but never a hang. Every drop is reported in
// one line.
class EditorLink {
public:
    using Clock = std::chrono::steady_clock;

    explicit EditorLink(LinkLimits limits = LinkLimits());
    ~EditorLink();
    EditorLink(const EditorLink&) = delete;
    EditorLink& operator=(const EditorLink&) = delete;

    // Listens on 127.0.0.1 only; port 0 takes a free one (see port()).
    Result<> listen(uint16_t port);
    uint16_t port() const { return boundPort; }
    // True once a demo's greeting is answered (read and the answer sent), until
    // it leaves or is dropped. A demo that gives up before (closing its
    // socket) is never shown as connected.
    bool connected() const { return state == State::Ready; }

    // The descriptors worth waiting on before the next service() call.
    void addPollFds(std::vector<pollfd>& fds) const;
    // Accepts, reads and writes whatever is ready, checks the time limits and
    // returns what happened.
    std::vector<LinkEvent> service();

    // Commands to the demo. They are queued, and each service() sends as
    // much as the socket takes; without a connected demo they are dropped and
    // false is returned.
    bool sendSetKey(uint32_t track, int32_t row, float value, uint8_t interpolation);
    bool sendDeleteKey(uint32_t track, int32_t row);
    bool sendSetRow(int32_t row);
    bool sendPause(bool pause);
    bool sendSaveTracks();

private:
    // Answering: the demo greeted, our answer is not all sent yet.
    enum class State { NoPeer, Greeting, Answering, Ready };

    void acceptPending(Clock::time_point now);
    void readPending();
    void take(std::string_view bytes);
    void flushOutput(Clock::time_point now);
    void checkLimits(Clock::time_point now);
    bool queue(const std::string& bytes);
    // A demo that left is a notice; a connection that failed, an error.
    void drop(Severity severity, const std::string& why);

    LinkLimits limits;
    int listenFd = -1;
    uint16_t boundPort = 0;
    int peerFd = -1;
    State state = State::NoPeer;
    Clock::time_point greetingDeadline;
    Clock::time_point lastOutputProgress;
    DemoMessages incoming;
    std::string output;
    size_t outputSent = 0;
    size_t answerEnd = 0;  // where the greeting's answer ends in `output`
    std::vector<LinkEvent> events;
};
