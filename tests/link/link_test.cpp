// The editor link against a scripted editor on real loopback sockets.
#include "scriptedEditor.h"
#include "process.h"
#include "sync.h"
#include "sync_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keys compare and print field by field (found by argument lookup, so global).
bool operator==(const sync_key& a, const sync_key& b)
{
    return a.row == b.row && a.value == b.value && a.interpolation == b.interpolation;
}

void PrintTo(const sync_key& key, std::ostream* out)
{
    *out << "{row " << key.row << ", " << key.value << ", interpolation " << key.interpolation << "}";
}

namespace {

// The link gives a stalled peer about a quarter of a second; anything within
// this is "within the bound" even on a loaded machine, and far below a hang.
constexpr auto WITHIN_BOUND = 2s;

// Records what the editor made the client do, in order.
struct Transport {
    std::vector<std::string> events;
    int playing = 0;

    static void pause(void* data, int flag)
    {
        static_cast<Transport*>(data)->events.push_back("pause " + std::to_string(flag));
    }
    static void setRow(void* data, int row)
    {
        static_cast<Transport*>(data)->events.push_back("row " + std::to_string(row));
    }
    static int isPlaying(void* data)
    {
        auto* transport = static_cast<Transport*>(data);
        transport->events.push_back("is playing");
        return transport->playing;
    }
};

constexpr sync_callbacks TRANSPORT_CALLBACKS{Transport::pause, Transport::setRow, Transport::isPlaying};

std::vector<sync_key> keysOf(const sync_track* track)
{
    return std::vector<sync_key>(track->keys, track->keys + track->key_count);
}

Bytes fileBytes(const std::string& path)
{
    std::string content = readFile(path);
    return Bytes(content.begin(), content.end());
}

Bytes operator""_bytes(const char* text, size_t length)
{
    return Bytes(text, text + length);
}

// Each test works in a fresh directory: tracks created before a connection
// read their files from the working directory, and a save writes there.
class EditorLink : public ::testing::Test {
protected:
    EditorLink() : previousDirectory(std::filesystem::current_path())
    {
        std::filesystem::current_path(directory.path());
    }
    ~EditorLink() override
    {
        sync_destroy_device(device);
        std::filesystem::current_path(previousDirectory);
    }

    const sync_track* track(const char* name) { return sync_get_track(device, name); }

    // Connects and takes in the requests for the tracks that exist.
    void connect(ScriptedEditor& editor)
    {
        ASSERT_EQ(sync_tcp_connect_within(device, "127.0.0.1", editor.port(), 5000), 0);
        ASSERT_TRUE(editor.greeted());
        size_t requestBytes = 0;
        for (size_t i = 0; i < sync_track_count(device); ++i)
            requestBytes += getTrackRequest(sync_track_at(device, i)->name).size();
        ASSERT_EQ(editor.receive(requestBytes, 30s).size(), requestBytes);
    }

    // Gives the editor's bytes time to reach the client, then lets it act on them.
    int update(int row, const sync_callbacks* callbacks = nullptr, void* data = nullptr)
    {
        pollfd p{device->socket_fd, POLLIN, 0};
        poll(&p, 1, 5000);
        return sync_update(device, row, callbacks, data);
    }

    int updateWith(Transport& transport, int row) { return update(row, &TRANSPORT_CALLBACKS, &transport); }

    TempDir directory;
    std::filesystem::path previousDirectory;
    sync_device* device = sync_create_device("sync");
};

TEST_F(EditorLink, ConnectGreetsThenRequestsEveryTrackInIndexOrder)
{
    track("plasma");
    track("");
    track("a b");
    ScriptedEditor editor;

    ASSERT_EQ(sync_tcp_connect_within(device, "127.0.0.1", editor.port(), 5000), 0);

    EXPECT_TRUE(editor.greeted()) << "the client did not send the 19 greeting bytes";
    Bytes expected = "\x02\0\0\0\x06plasma"_bytes + "\x02\0\0\0\0"_bytes
        + "\x02\0\0\0\x03"
          "a b"_bytes;
    EXPECT_EQ(hex(editor.receive(expected.size(), 30s)), hex(expected));
    EXPECT_EQ(hex(editor.receiveAll(100ms)), "");
}

TEST_F(EditorLink, TrackCreatedWhileConnectedIsRequestedAtOnceWithTheNextIndex)
{
    track("a");
    track("b");
    ScriptedEditor editor;
    connect(editor);

    const sync_track* late = track("late");

    EXPECT_EQ(hex(editor.receive(9, 30s)), hex("\x02\0\0\0\x04late"_bytes));
    EXPECT_EQ(late->key_count, 0) << "a track created while connected is not read from its file";
    editor.send(setKeyCommand(2, 5, 2.5f, SYNC_INTERP_LINEAR));
    ASSERT_EQ(update(0), 0);
    EXPECT_EQ(keysOf(late), (std::vector<sync_key>{{5, 2.5f, SYNC_INTERP_LINEAR}}));
}

TEST_F(EditorLink, LocalhostReachesAnEditorListeningOn127001)
{
    ScriptedEditor editor;
    EXPECT_EQ(sync_tcp_connect_within(device, "localhost", editor.port(), 5000), 0);
    EXPECT_TRUE(editor.greeted());
}

TEST_F(EditorLink, ReconnectEmptiesEveryTrackThenRequestsThemAgain)
{
    const sync_track* a = track("a");
    const sync_track* b = track("b");
    ScriptedEditor first;
    connect(first);
    first.send(setKeyCommand(0, 1, 1.0f, 0) + setKeyCommand(1, 2, 2.0f, 0) + setKeyCommand(1, 3, 3.0f, 0));
    ASSERT_EQ(update(0), 0);
    ASSERT_EQ(b->key_count, 2);

    ScriptedEditor second;
    ASSERT_EQ(sync_tcp_connect_within(device, "127.0.0.1", second.port(), 5000), 0);

    EXPECT_EQ(a->key_count, 0);
    EXPECT_EQ(a->keys, nullptr);
    EXPECT_EQ(b->key_count, 0);
    EXPECT_EQ(b->keys, nullptr);
    Bytes expected = getTrackRequest("a") + getTrackRequest("b");
    EXPECT_EQ(hex(second.receive(expected.size(), 30s)), hex(expected));
}

class ConnectFailure : public EditorLink, public ::testing::WithParamInterface<ScriptedEditor::Answer> {};

TEST_P(ConnectFailure, FailsWithinTheBoundAndLeavesTheTracksUntouched)
{
    const sync_track* t = track("t");
    ScriptedEditor good;
    connect(good);
    good.send(setKeyCommand(0, 7, 0.5f, SYNC_INTERP_RAMP));
    ASSERT_EQ(update(0), 0);
    ScriptedEditor bad(GetParam());

    auto start = Clock::now();
    EXPECT_EQ(sync_tcp_connect_within(device, "127.0.0.1", bad.port(), 5000), -1);

    EXPECT_LT(Clock::now() - start, WITHIN_BOUND);
    EXPECT_TRUE(bad.greeted());
    EXPECT_EQ(device->socket_fd, -1);
    EXPECT_EQ(keysOf(t), (std::vector<sync_key>{{7, 0.5f, SYNC_INTERP_RAMP}}));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConnectFailure,
                         ::testing::Values(ScriptedEditor::Answer::Wrong, ScriptedEditor::Answer::Short,
                                           ScriptedEditor::Answer::Silent),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// A loopback port of the test's own: bound only (nobody answers on it), or
// listening, where the kernel accepts connections nobody ever greets.
class LoopbackPort {
public:
    explicit LoopbackPort(std::optional<int> backlog)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && (!backlog || listen(fd, *backlog) == 0)
            && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            number = ntohs(address.sin_port);
    }
    ~LoopbackPort() { close(fd); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t number = 0;
};

TEST_F(EditorLink, ConnectFailsWhenNothingListens)
{
    LoopbackPort nobody(std::nullopt);
    ASSERT_NE(nobody.number, 0);

    EXPECT_EQ(sync_tcp_connect_within(device, "127.0.0.1", nobody.number, 5000), -1);
    EXPECT_EQ(device->socket_fd, -1);
}

// A listener whose queue is full answers no new connection at all, which a
// blocking connect would wait on for minutes.
TEST_F(EditorLink, ConnectGivesUpOnAListenerThatNeverAccepts)
{
    LoopbackPort full(0);
    ASSERT_NE(full.number, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.number);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    auto start = Clock::now();
    EXPECT_EQ(sync_tcp_connect_within(device, "127.0.0.1", full.number, 5000), -1);
    EXPECT_LT(Clock::now() - start, WITHIN_BOUND);

    for (int s : queued)
        close(s);
}

// The runner's frame as far as the link goes: one update, a connection
// attempt when not connected, then the wait for the display's next refresh
// at 60 Hz that ends every frame. Gives the mean frame time in milliseconds.
double meanFrameMs(sync_device* device, uint16_t port, int frames)
{
    constexpr auto REFRESH = std::chrono::microseconds(16667);
    const auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        if (sync_update(device, 0, nullptr, nullptr) != 0)
            sync_tcp_connect(device, "127.0.0.1", port);
        const auto refreshes = (Clock::now() - start) / REFRESH + 1;
        std::this_thread::sleep_until(start + refreshes * REFRESH);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

// A peer that accepts but never greets (a stopped editor, another program on
// the port) must cost a frame no more than a port where nothing listens.
TEST_F(EditorLink, SilentListenerLeavesTheFrameTimeAsWithNothingListening)
{
    constexpr int FRAMES = 90;
    track("t");
    LoopbackPort nobody(std::nullopt);
    LoopbackPort silent(64);
    ASSERT_NE(nobody.number, 0);
    ASSERT_NE(silent.number, 0);

    const double alone = meanFrameMs(device, nobody.number, FRAMES);
    const double beside = meanFrameMs(device, silent.number, FRAMES);

    EXPECT_LT(beside / alone, 1.5) << "mean frame " << beside << " ms beside a silent listener, " << alone
                                   << " ms with nothing listening";
    EXPECT_EQ(device->socket_fd, -1);
}

// An editor that answers late (stopped, then continued) is still found by the
// attempt the frames carry on: with sync_tcp_connect every frame, as the
// runner does, or with sync_tcp_connect once and sync_update every frame, as
// demos written for a blocking connect do.
class LateEditor : public EditorLink, public ::testing::WithParamInterface<bool> {};

TEST_P(LateEditor, AttemptCarriedAcrossCallsConnectsOnceTheEditorAnswers)
{
    const bool connectEveryFrame = GetParam();
    const sync_track* t = track("t");
    LoopbackPort late(64);
    ASSERT_NE(late.number, 0);
    ASSERT_EQ(sync_tcp_connect(device, "127.0.0.1", late.number), -1);
    EXPECT_EQ(device->socket_fd, -1);

    // Each connection the client made is answered, as a continued editor answers its queue.
    std::atomic<bool> connected = false;
    std::vector<int> accepted;
    std::thread editor([&] {
        while (!connected) {
            pollfd p{late.fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int connection = accept(late.fd, nullptr, nullptr);
            char greeting[SYNC_CLIENT_GREETING_SIZE];
            if (recv(connection, greeting, sizeof greeting, MSG_WAITALL) == SYNC_CLIENT_GREETING_SIZE)
                send(connection, SYNC_EDITOR_GREETING, SYNC_EDITOR_GREETING_SIZE, MSG_NOSIGNAL);
            // Left open until the end, so that the one the client keeps stays up.
            accepted.push_back(connection);
        }
    });
    const auto deadline = Clock::now() + 10s;
    while (!connected && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);  // the rest of a frame
        connected = connectEveryFrame ? sync_tcp_connect(device, "127.0.0.1", late.number) == 0
                                      : sync_update(device, 0, nullptr, nullptr) == 0;
    }
    connected = true;
    editor.join();
    for (int connection : accepted)
        close(connection);

    EXPECT_NE(device->socket_fd, -1);
    EXPECT_EQ(t->key_count, 0) << "the editor is now the source of the keys";
}

INSTANTIATE_TEST_SUITE_P(Callers, LateEditor, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ConnectEveryFrame" : "ConnectOnceThenUpdate"; });

TEST_F(EditorLink, SetKeyAndDeleteKeyChangeTheNamedTrack)
{
    const sync_track* t0 = track("t0");
    const sync_track* t1 = track("t1");
    ScriptedEditor editor;
    connect(editor);

    editor.send(Bytes{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x3F, 0x80, 0x00, 0x00, 0x02}
                + setKeyCommand(0, -3, -0.25f, SYNC_INTERP_RAMP) + setKeyCommand(0, 8, 4.0f, SYNC_INTERP_STEP));
    ASSERT_EQ(update(0), 0);
    EXPECT_EQ(keysOf(t1), (std::vector<sync_key>{{16, 1.0f, SYNC_INTERP_SMOOTH}}));
    EXPECT_EQ(keysOf(t0), (std::vector<sync_key>{{-3, -0.25f, SYNC_INTERP_RAMP}, {8, 4.0f, SYNC_INTERP_STEP}}));

    editor.send(deleteKeyCommand(1, 16) + deleteKeyCommand(0, -3));
    ASSERT_EQ(update(0), 0);
    EXPECT_EQ(t1->key_count, 0);
    EXPECT_EQ(keysOf(t0), (std::vector<sync_key>{{8, 4.0f, SYNC_INTERP_STEP}}));
}

TEST_F(EditorLink, DeleteKeyForARowWithoutAKeyIsIgnoredAndKeepsTheLink)
{
    const sync_track* t = track("t");
    ScriptedEditor editor;
    connect(editor);
    editor.send(setKeyCommand(0, 4, 1.0f, 0) + deleteKeyCommand(0, 5) + setKeyCommand(0, 6, 2.0f, 0));

    EXPECT_EQ(update(0), 0);

    EXPECT_EQ(keysOf(t), (std::vector<sync_key>{{4, 1.0f, SYNC_INTERP_STEP}, {6, 2.0f, SYNC_INTERP_STEP}}));
    EXPECT_NE(device->socket_fd, -1);
}

struct BadCommand {
    const char* name;
    Bytes bytes;
    std::string message;
};

void PrintTo(const BadCommand& command, std::ostream* out)
{
    *out << hex(command.bytes);
}

class BadCommands : public EditorLink, public ::testing::WithParamInterface<BadCommand> {};

TEST_P(BadCommands, DropTheLinkAndChangeNoKey)
{
    const sync_track* t0 = track("t0");
    const sync_track* t1 = track("t1");
    ScriptedEditor editor;
    connect(editor);
    editor.send(setKeyCommand(0, 0, 1.0f, 0));
    ASSERT_EQ(update(0), 0);

    // A good command after the bad one shows that nothing is read past it.
    editor.send(GetParam().bytes + setKeyCommand(1, 9, 9.0f, 0));
    testing::internal::CaptureStderr();
    int result = update(0);
    std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(device->socket_fd, -1);
    EXPECT_EQ(printed, GetParam().message);
    EXPECT_EQ(keysOf(t0), (std::vector<sync_key>{{0, 1.0f, SYNC_INTERP_STEP}}));
    EXPECT_EQ(t1->key_count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BadCommands,
    ::testing::Values(
        BadCommand{"SetKeyWithInterpolation4", setKeyCommand(0, 0, 5.0f, 4),
                   "[sync] dropped the editor link: a key with interpolation 4\n"},
        BadCommand{"SetKeyOnTrackIndexEqualToCount", setKeyCommand(2, 0, 5.0f, 0),
                   "[sync] dropped the editor link: a key for track index 2, and the demo has 2 tracks\n"},
        BadCommand{"SetKeyOnHugeTrackIndex", setKeyCommand(0xFFFFFFFF, 0, 5.0f, 0),
                   "[sync] dropped the editor link: a key for track index 4294967295, and the demo has 2 tracks\n"},
        BadCommand{"DeleteKeyOnTrackIndexEqualToCount", deleteKeyCommand(2, 0),
                   "[sync] dropped the editor link: a key deletion for track index 2, and the demo has 2 tracks\n"},
        BadCommand{"Code2", Bytes{0x02}, "unknown cmd: 02\n"}, BadCommand{"CodeAB", Bytes{0xAB}, "unknown cmd: ab\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EditorLink, SetRowAndPauseReachTheCallbacksInArrivalOrderThenIsPlayingOnce)
{
    ScriptedEditor editor;
    connect(editor);
    Transport transport;
    editor.send(setRowCommand(7) + pauseCommand(2) + setRowCommand(-3) + pauseCommand(0) + setRowCommand(0x01020304));

    ASSERT_EQ(updateWith(transport, 0), 0);

    EXPECT_EQ(transport.events,
              (std::vector<std::string>{"row 7", "pause 2", "row -3", "pause 0", "row 16909060", "is playing"}));
}

TEST_F(EditorLink, RowIsReportedOncePerChangeWhilePlaying)
{
    ScriptedEditor editor;
    connect(editor);
    Transport transport;
    transport.playing = 1;

    for (int row : {100, 100, 101})
        ASSERT_EQ(sync_update(device, row, &TRANSPORT_CALLBACKS, &transport), 0);

    EXPECT_EQ(hex(editor.receiveAll(300ms)), "03 00 00 00 64 03 00 00 00 65");
    EXPECT_EQ(device->last_sent_row, 101);
}

TEST_F(EditorLink, NothingIsReportedWhileNotPlaying)
{
    ScriptedEditor editor;
    connect(editor);
    Transport transport;

    for (int row : {100, 101})
        ASSERT_EQ(sync_update(device, row, &TRANSPORT_CALLBACKS, &transport), 0);

    EXPECT_EQ(hex(editor.receiveAll(300ms)), "");
    EXPECT_EQ(device->last_sent_row, -1);
}

TEST_F(EditorLink, NullCallbacksStillReadEveryCommandInFull)
{
    const sync_track* t = track("t");
    ScriptedEditor editor;
    connect(editor);
    // Were a payload left unread, its bytes would be taken for commands.
    editor.send(setRowCommand(0x00000100) + pauseCommand(1) + setKeyCommand(0, 4, 2.0f, SYNC_INTERP_LINEAR));

    EXPECT_EQ(update(12), 0);

    EXPECT_EQ(keysOf(t), (std::vector<sync_key>{{4, 2.0f, SYNC_INTERP_LINEAR}}));
    EXPECT_EQ(hex(editor.receiveAll(200ms)), "");
}

TEST_F(EditorLink, SaveTracksWritesEveryFileWithTheEditorsKeysAndKeepsTheLink)
{
    track("a");
    track("b");
    ScriptedEditor editor;
    connect(editor);
    editor.send(setKeyCommand(0, 1, 0.5f, SYNC_INTERP_LINEAR) + setKeyCommand(1, 2, -1.0f, SYNC_INTERP_STEP)
                + Bytes{5});

    ASSERT_EQ(update(0), 0);

    EXPECT_EQ(hex(fileBytes("sync_a.track")), "01 00 00 00 01 00 00 00 00 00 00 3F 01");
    EXPECT_EQ(hex(fileBytes("sync_b.track")), "01 00 00 00 02 00 00 00 00 00 80 BF 00");
    editor.send(setKeyCommand(0, 3, 1.0f, 0));
    EXPECT_EQ(update(0), 0);
    EXPECT_EQ(sync_track_at(device, 0)->key_count, 2);
}

TEST_F(EditorLink, EditorClosingDropsTheLinkOnTheNextUpdate)
{
    ScriptedEditor editor;
    connect(editor);
    Transport transport;
    transport.playing = 1;

    editor.disconnect();

    EXPECT_EQ(updateWith(transport, 5), -1);
    EXPECT_EQ(device->socket_fd, -1);
    transport.events.clear();
    EXPECT_EQ(sync_update(device, 6, &TRANSPORT_CALLBACKS, &transport), -1);
    EXPECT_TRUE(transport.events.empty()) << "callbacks ran while not connected";
}

// Once the editor has closed its end, the first send draws a reset and the
// next one would raise the broken-pipe signal, which ends a process by default.
TEST_F(EditorLink, SendingToAClosedEditorDropsTheLinkWithoutEndingTheProcess)
{
    ScriptedEditor editor;
    connect(editor);
    editor.disconnect();
    pollfd p{device->socket_fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the editor's close did not arrive";

    for (int i = 0; i < 100 && device->socket_fd != -1; ++i)
        track(("late" + std::to_string(i)).c_str());

    EXPECT_EQ(device->socket_fd, -1);
}

TEST_F(EditorLink, CommandCutInTheMiddleIsFinishedByALaterUpdateWithoutWaiting)
{
    const sync_track* t = track("t");
    ScriptedEditor editor;
    connect(editor);
    Bytes command = setKeyCommand(0, 1, 1.0f, 0);
    editor.send(Bytes(command.begin(), command.begin() + 6));

    // Waiting for the rest would cost the frame; the piece waits in the buffer instead.
    EXPECT_EQ(update(0), 0);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_EQ(t->key_count, 0);

    editor.send(Bytes(command.begin() + 6, command.end()));
    EXPECT_EQ(update(0), 0);
    EXPECT_EQ(keysOf(t), (std::vector<sync_key>{{1, 1.0f, SYNC_INTERP_STEP}}));
}

TEST_F(EditorLink, FloodingEditorCannotStallAnUpdateAndEveryKeyStillArrives)
{
    const sync_track* t = track("t");
    ScriptedEditor editor;
    connect(editor);
    // Keys below many others, in falling rows: each lands at the front and
    // moves all the others, so an update can take in only a few hundred.
    constexpr int KEPT = 6000, KEYS = 6000;
    for (int row = 0; row < KEPT; ++row) {
        sync_key key{row, 1.0f, SYNC_INTERP_STEP};
        ASSERT_EQ(sync_set_key(sync_track_at(device, 0), &key), 0);
    }
    Bytes flood;
    for (int i = 0; i < KEYS; ++i)
        flood = flood + setKeyCommand(0, -1 - i, float(i), uint8_t(i % 4));
    std::thread sender([&] { editor.send(flood); });

    // At least one whole block of the client's reads waits.
    int waiting = 0;
    for (auto deadline = Clock::now() + 5s; waiting < 65536 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        ioctl(device->socket_fd, FIONREAD, &waiting);
    }
    ASSERT_GE(waiting, 65536) << "the flood did not arrive";

    ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_GT(t->key_count, KEPT);
    EXPECT_LT(t->key_count, KEPT + waiting / int(SYNC_SET_KEY_SIZE))
        << "one update took in every command that was waiting";

    int updates = 1;
    auto longest = Clock::duration::zero();
    for (auto deadline = Clock::now() + 60s; t->key_count < KEPT + KEYS && Clock::now() < deadline; ++updates) {
        auto start = Clock::now();
        ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        longest = std::max(longest, Clock::now() - start);
    }
    RecordProperty("updates", updates);
    RecordProperty("longest_update_us", int(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    sender.join();
    ASSERT_EQ(t->key_count, KEPT + KEYS);
    for (int i = 0; i < KEYS; ++i)
        ASSERT_EQ(t->keys[i], (sync_key{i - KEYS, float(KEYS - 1 - i), sync_interpolation((KEYS - 1 - i) % 4)})) << i;
    EXPECT_EQ(t->keys[KEYS], (sync_key{0, 1.0f, SYNC_INTERP_STEP}));
}

TEST_F(EditorLink, UpdateWithNothingWaitingReturnsAtOnce)
{
    ScriptedEditor editor;
    connect(editor);

    // A single wait for the peer would take a quarter of a second; 200 calls
    // that each waited would take most of a minute, far beyond any stall of
    // a busy machine.
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_LT(Clock::now() - start, 20s);
}

TEST_F(EditorLink, UpdateWhileNotConnectedReturnsMinusOneAndCallsNothing)
{
    Transport transport;
    transport.playing = 1;
    EXPECT_EQ(sync_update(device, 3, &TRANSPORT_CALLBACKS, &transport), -1);
    EXPECT_TRUE(transport.events.empty());
}

}  // namespace
