#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a demo sends the editor, taken apart: first its greeting, then
// get-track requests and row reports. TCP keeps no message boundaries, so the
// bytes are fed in whatever pieces they arrive and a message is taken once it
// is whole. The bytes are untrusted: a bad stream is refused with a reason,
// never read past. Nothing here touches a socket or a clock, so tests and the
// fuzzer feed it directly; EditorLink feeds it what it receives.
class DemoMessages {
public:
    // The longest track name accepted; it bounds what one request can make us buffer.
    static constexpr uint32_t MAX_NAME_LENGTH = 65536;

    struct Message {
        enum class Kind { Greeting, TrackRequest, RowReport };
        Kind kind;
        std::string trackName;  // TrackRequest
        int32_t row = 0;  // RowReport
    };

    // Takes the bytes and appends every message they complete to `out`, in
    // order. False once the stream is bad; error() then says why, as a line
    // for the editor's message line, and no later byte is looked at.
    bool feed(std::string_view bytes, std::vector<Message>& out);
    bool greeted() const { return state != State::Greeting; }
    const std::string& error() const { return reason; }
    // Bytes held back because the message they start is not whole yet.
    size_t pending() const { return input.size(); }

private:
    enum class State { Greeting, Ready, Failed };

    bool parseGreeting(size_t& at, std::vector<Message>& out);
    bool parseMessage(size_t& at, std::vector<Message>& out);
    void fail(std::string why);

    State state = State::Greeting;
    std::string input;
    std::string reason;
};
