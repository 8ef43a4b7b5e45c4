#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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
    // order. Fails once the stream is bad, saying why as a line for the
    // editor's message line, and looks at no later byte: every later feed
    // fails with the same reason.
    Result<> feed(std::string_view bytes, std::vector<Message>& out);
    bool greeted() const { return state != State::Greeting; }
    // Bytes held back because the message they start is not whole yet.
    size_t pending() const { return input.size(); }

private:
    enum class State { Greeting, Ready, Failed };

    bool parseGreeting(size_t& at, std::vector<Message>& out);
    bool parseMessage(size_t& at, std::vector<Message>& out);
    void fail(std::string why);

    State state = State::Greeting;
    std::string input;
    Failure refusal;  // once Failed
};
