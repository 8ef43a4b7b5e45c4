/*
 * Turns a byte stream into messages. feed() joins each piece to what earlier ones left in `input`,
 * then lets parseGreeting(), and after it parseMessage(), take whole messages from the front. Both
 * return true once `at` has moved past a message; false means that bytes are lacking or that
 * fail() has ended the stream for good.
 */
#include "demoMessages.h"

#include <algorithm>
#include <cstdio>

#include "sync_wire.h"

namespace {
constexpr std::string_view CLIENT_GREETING{SYNC_CLIENT_GREETING, SYNC_CLIENT_GREETING_SIZE};

const unsigned char* messageAt(const std::string& in, size_t at)
{
    return reinterpret_cast<const unsigned char*>(in.data() + at);
}
}

Result<> DemoMessages::feed(std::string_view bytes, std::vector<Message>& out)
{
    if (state == State::Failed)
        return failed(refusal);
    input.append(bytes);
    // Messages are taken from the front by an offset and erased once, so a
    // piece full of small messages costs linear time.
    size_t at = 0;
    while (state != State::Failed) {
        bool progressed = state == State::Greeting ? parseGreeting(at, out) : parseMessage(at, out);
        if (!progressed)
            break;
    }
    if (state == State::Failed) {
        // Messages completed earlier in this same call stay in `out` although it fails.
        input.clear();
        return failed(refusal);
    }
    // What remains is the start of an unfinished message, which the next feed continues.
    input.erase(0, at);
    return {};
}

bool DemoMessages::parseGreeting(size_t& at, std::vector<Message>& out)
{
    // Comparing only the bytes at hand refuses a wrong greeting at its first wrong byte, while a
    // correct prefix, even an empty one, waits.
    size_t compared = std::min(input.size() - at, CLIENT_GREETING.size());
    if (input.compare(at, compared, CLIENT_GREETING, 0, compared) != 0) {
        fail("wrong greeting from a demo; disconnected it");
        return false;
    }
    if (compared < CLIENT_GREETING.size())
        return false;
    at += CLIENT_GREETING.size();
    state = State::Ready;
    out.push_back({Message::Kind::Greeting, {}, 0});
    return true;
}

bool DemoMessages::parseMessage(size_t& at, std::vector<Message>& out)
{
    size_t available = input.size() - at;
    if (available == 0)
        return false;
    // Plain char may be signed; the cast keeps byte 0xff at 255, shown as "ff" below.
    auto code = static_cast<uint8_t>(input[at]);
    if (code == SYNC_CMD_GET_TRACK) {
        if (available < SYNC_GET_TRACK_HEADER_SIZE)
            return false;
        uint32_t length = sync_unpack_get_track(messageAt(input, at));
        // Checked before waiting for the name, so an oversized length is refused from the header
        // alone.
        if (length > MAX_NAME_LENGTH) {
            fail("track name of " + std::to_string(length) + " bytes from the demo is too long; disconnected it");
            return false;
        }
        if (available < SYNC_GET_TRACK_HEADER_SIZE + size_t{length})
            return false;
        out.push_back({Message::Kind::TrackRequest, input.substr(at + SYNC_GET_TRACK_HEADER_SIZE, length), 0});
        at += SYNC_GET_TRACK_HEADER_SIZE + size_t{length};
        return true;
    }
    if (code == SYNC_CMD_SET_ROW) {
        if (available < SYNC_SET_ROW_SIZE)
            return false;
        out.push_back({Message::Kind::RowReport, {}, sync_unpack_set_row(messageAt(input, at))});
        at += SYNC_SET_ROW_SIZE;
        return true;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", code);
    fail(std::string("unknown message ") + hex + " from the demo; disconnected it");
    return false;
}

void DemoMessages::fail(std::string why)
{
    state = State::Failed;
    refusal = Failure{std::move(why), {}};
}
