// Feeds arbitrary bytes, as a demo would send them, to the editor's parser of
// a demo's messages: once whole, and once cut into pieces the input's first
// byte chooses. TCP keeps no message boundaries, so both must give the same
// messages and the same verdict; no name may pass the bound, and a refused
// stream must stay refused.
#include "demoMessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync_protocol.h"

namespace {
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "demo messages fuzzer: %s\n", what);
        std::abort();
    }
}

bool same(const DemoMessages::Message& a, const DemoMessages::Message& b)
{
    return a.kind == b.kind && a.trackName == b.trackName && a.row == b.row;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned cut = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    DemoMessages whole;
    std::vector<DemoMessages::Message> wholeMessages;
    const Result<> wholeFed = whole.feed(stream, wholeMessages);
    const bool wholeOk = wholeFed.has_value();

    DemoMessages pieces;
    std::vector<DemoMessages::Message> pieceMessages;
    Result<> piecesFed;
    uint32_t state = cut * 2654435761u + 1;
    for (size_t at = 0; at < stream.size() && piecesFed;) {
        state = state * 1103515245u + 12345u;
        size_t length = 1 + (state >> 16) % (cut % 32 + 1);
        piecesFed = pieces.feed(stream.substr(at, length), pieceMessages);
        at += length;
        check(pieces.pending() <= SYNC_GET_TRACK_HEADER_SIZE + DemoMessages::MAX_NAME_LENGTH, "held back too much");
    }

    check(wholeOk == piecesFed.has_value(), "whole and cut streams disagree on whether they are good");
    check(wholeOk || wholeFed.error().reason == piecesFed.error().reason,
          "whole and cut streams give different reasons");
    check(wholeOk || !wholeFed.error().reason.empty(), "a refused stream gives no reason");
    check(wholeMessages.size() == pieceMessages.size(), "whole and cut streams give different messages");
    for (size_t i = 0; i < wholeMessages.size(); ++i) {
        check(same(wholeMessages[i], pieceMessages[i]), "whole and cut streams give different messages");
        check(wholeMessages[i].trackName.size() <= DemoMessages::MAX_NAME_LENGTH, "a name past the bound");
        check((wholeMessages[i].kind == DemoMessages::Message::Kind::Greeting) == (i == 0),
              "the greeting is not first, or comes twice");
    }

    if (!wholeOk) {
        std::vector<DemoMessages::Message> later;
        const Result<> again = whole.feed(std::string(SYNC_SET_ROW_SIZE, '\x03'), later);
        check(!again && later.empty(), "a refused stream took more bytes");
        check(!again && again.error().reason == wholeFed.error().reason, "a refused stream changed its reason");
    }
    return 0;
}
