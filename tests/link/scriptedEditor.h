#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A sync editor of the tests' own on an ephemeral loopback port. The client's
// connect blocks until the greeting is answered, so the accept and the answer
// run on a thread of the editor's; everything after that is driven by the test
// on its own thread: scripted bytes out, the client's bytes in, with time-outs.
class ScriptedEditor {
public:
    // How the editor answers the client's greeting.
    enum class Answer {
        Hello,  // the 12 bytes "hello, demo!"
        Wrong,  // 12 other bytes
        Short,  // 5 bytes, then nothing
        Silent,  // nothing at all
    };

    // Port 0 takes an ephemeral port; a fixed one is reusable at once after the last editor on it closed.
    explicit ScriptedEditor(Answer answer = Answer::Hello, uint16_t port = 0);
    ~ScriptedEditor();
    ScriptedEditor(const ScriptedEditor&) = delete;
    ScriptedEditor& operator=(const ScriptedEditor&) = delete;

    uint16_t port() const { return listenPort; }

    // Waits for the greeting thread and tells whether a client connected and
    // sent exactly the 19 greeting bytes. Call it after the client's connect.
    bool greeted();

    void send(const Bytes& bytes);
    // Reads until `count` bytes came or the time-out passed; returns what came.
    Bytes receive(size_t count, std::chrono::milliseconds timeout);
    // Everything that arrives within the time-out.
    Bytes receiveAll(std::chrono::milliseconds timeout);
    // Closes the connection as an editor that quits would.
    void disconnect();

private:
    void greet(Answer answer);

    int listener = -1;
    int connection = -1;
    uint16_t listenPort = 0;
    bool greetingMatched = false;
    std::thread greeter;
};

void PrintTo(ScriptedEditor::Answer answer, std::ostream* out);

// The commands an editor sends and the requests a client sends, byte for byte.
Bytes setKeyCommand(uint32_t track, int32_t row, float value, uint8_t interpolation);
Bytes deleteKeyCommand(uint32_t track, int32_t row);
Bytes setRowCommand(int32_t row);
Bytes pauseCommand(uint8_t flag);
Bytes getTrackRequest(const std::string& name);
Bytes operator+(Bytes a, const Bytes& b);

// Shows bytes as hexadecimal pairs, so a failed comparison reads like a wire dump.
std::string hex(const Bytes& bytes);
