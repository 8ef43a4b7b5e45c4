// The editor's side of the link, driven by scripted demos over real loopback
// sockets: the editor's logic runs in the test's thread exactly as the
// program's main loop runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "demoPeer.h"
#include "editorLink.h"
#include "messages.h"
#include "process.h"
#include "results.h"
#include "session.h"
#include "sync.h"
#include "trackStore.h"

namespace {
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string GREETING_ANSWER = "hello, demo!";
// What the editor sends a new demo right after the greeting while paused at row 0.
const std::string FOLLOW_THE_EDITOR = setRowCommand(0) + pauseCommand(true);

class EditorLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        ASSERT_TRUE(succeeded(link.listen(0)));
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // One turn of the program's main loop at a time until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
    {
        return waitUntil(
            [&] {
                session.handle(link.service());
                return condition();
            },
            timeout, 1ms);
    }
    bool receive(DemoPeer& demo, size_t count)
    {
        return pumpUntil([&] {
            demo.poll();
            return demo.received().size() >= count;
        });
    }
    // Runs the loop a little longer, so bytes that should not come would have come.
    void settle(DemoPeer& demo)
    {
        auto until = std::chrono::steady_clock::now() + 100ms;
        pumpUntil([&] {
            demo.poll();
            return std::chrono::steady_clock::now() >= until;
        });
    }
    // Greets, requests the tracks and collects everything the editor answers.
    std::string connect(DemoPeer& demo, const std::vector<std::string>& names, size_t expectedKeys)
    {
        demo.greet();
        for (const auto& name : names)
            demo.requestTrack(name);
        receive(demo, GREETING_ANSWER.size() + FOLLOW_THE_EDITOR.size() + 14 * expectedKeys);
        settle(demo);
        return demo.take();
    }

    TempDir dir;
    std::filesystem::path previous;
    Messages messages;
    ReportsToMessages onScreen{messages};  // as the editor sets it once its screen is up
    TrackStore store{"sync"};
    EditorLink link{LinkLimits{1000ms, 1000ms}};
    Session session{store, link};
};

TEST_F(EditorLinkTest, AnswersTheGreetingAndEachRequestWithItsFileKeysNumberedInRequestOrder)
{
    // beta is requested first and so becomes track 0, although alpha comes first by name.
    writeFile(dir.file("sync_beta.track"), trackFile({{0, 1.0f, 1}, {16, 0.5f, 0}}));
    writeFile(dir.file("sync_alpha.track"), trackFile({{16, 1.0f, 2}}));
    DemoPeer demo(link.port());
    ASSERT_TRUE(demo.connected());

    // The real client sends the greeting, the code, the length and the name
    // each on its own; the editor must put them together whatever the split.
    demo.send("hello, ");
    // Without a pause here TCP could deliver both halves in one read, and the split would go
    // untested.
    settle(demo);
    EXPECT_FALSE(link.connected());
    demo.send("synctracker!");
    ASSERT_TRUE(receive(demo, GREETING_ANSWER.size() + FOLLOW_THE_EDITOR.size()));
    EXPECT_EQ(demo.take(), GREETING_ANSWER + FOLLOW_THE_EDITOR);
    EXPECT_TRUE(link.connected());

    for (std::string part : {std::string("\x02"), be32(4), std::string("beta")}) {
        demo.send(part);
        settle(demo);
    }
    demo.requestTrack("alpha");
    // An empty name is a valid request: it takes index 2 and a place in the store, but with no
    // file behind it no key is sent.
    demo.requestTrack("");
    settle(demo);

    // The last key is spelled out byte by byte, so the packers behind setKeyCommand are themselves
    // checked against fixed bytes. 3F 80 00 00 is 1.0 in big-endian order.
    EXPECT_EQ(hex(demo.take()),
              hex(setKeyCommand(0, 0, 1.0f, 1)
                  + setKeyCommand(0, 16, 0.5f, 0)
                  // track 1, row 16, value 1.0, smooth
                  + "\x00\x00\x00\x00\x01\x00\x00\x00\x10\x3F\x80\x00\x00\x02"s));
    ASSERT_EQ(store.count(), 3);
    EXPECT_STREQ(store.track(0).name, "beta");
    EXPECT_STREQ(store.track(1).name, "alpha");
    EXPECT_STREQ(store.track(2).name, "");
}

TEST_F(EditorLinkTest, TrackWhoseFileNameIsTooLongIsRefusedWithAMessageAndTheNextIsServed)
{
    writeFile(dir.file("sync_after.track"), trackFile({{3, 3.0f, 0}}));
    // "sync_" + name + ".track" at the longest file name that still leaves room for ".bak", and one more.
    const std::string longest(TrackStore::LONGEST_FILE_NAME - 11, 'n');
    // The 11 bytes are \"sync_\" (5) and \".track\" (6). At the limit of 251 the longest name has
    // 240 characters, and one more gives the 252 in the message.
    const std::string tooLong = longest + "n";
    DemoPeer demo(link.port());
    ASSERT_TRUE(demo.connected());
    std::string answers = connect(demo, {tooLong, "after", longest}, 1);

    // The refused track keeps its request index, so the next one is still track 1.
    EXPECT_EQ(hex(answers), hex(GREETING_ANSWER + FOLLOW_THE_EDITOR + setKeyCommand(1, 3, 3.0f, 0)));
    EXPECT_TRUE(messages.contains("refused a track whose file name would be 252 bytes (at most 251)"));
    // Store and wire numbering part ways here: the refused name takes no place in the store, so
    // \"after\" is track 0 there but track 1 for the demo.
    ASSERT_EQ(store.count(), 2);
    EXPECT_STREQ(store.track(0).name, "after");
    EXPECT_EQ(store.track(1).name, longest);
    EXPECT_TRUE(link.connected());
    // Accepting the longest name is not enough; a save must be able to write its file as well.
    ASSERT_TRUE(session.save());
    session.finishSave();
    ASSERT_TRUE(session.lastSaveWhole()) << messages.latest();
    EXPECT_TRUE(std::filesystem::exists(dir.file("sync_" + longest + ".track")));
}

TEST_F(EditorLinkTest, SendsEveryEditTransportChangeAndSaveAtOnce)
{
    writeFile(dir.file("sync_t.track"), trackFile({{0, 1.0f, 0}}));
    DemoPeer demo(link.port());
    connect(demo, {"t", "u"}, 1);

    struct Step {
        const char* what;
        std::function<void()> action;
        std::string expected;
    };
    // The steps share one session, so their order matters: each starts from the cursor, keys and
    // undo history the earlier ones left. Moving to row 8, for example, is why the next key is set
    // there.
    const Step steps[] = {
        {"replace the value", [&] { session.setValue(2.5f); }, setKeyCommand(0, 0, 2.5f, 0)},
        {"cycle the interpolation", [&] { session.cycleInterpolation(); }, setKeyCommand(0, 0, 2.5f, 1)},
        {"move a beat while paused", [&] { session.moveRows(8); }, setRowCommand(8)},
        {"set a new key", [&] { session.setValue(-1.0f); }, setKeyCommand(0, 8, -1.0f, 0)},
        {"delete it", [&] { session.deleteKeys(); }, "\x01\x00\x00\x00\x00\x00\x00\x00\x08"s},
        {"undo the delete", [&] { session.undo(); }, setKeyCommand(0, 8, -1.0f, 0)},
        {"redo the delete", [&] { session.redo(); }, deleteKeyCommand(0, 8)},
        {"play", [&] { session.togglePlay(); }, "\x04\x00"s},
        {"pause", [&] { session.togglePlay(); }, "\x04\x01"s},
        {"save",
         [&] {
             EXPECT_TRUE(session.save());
             session.finishSave();
         },
         "\x05"s},
        {"go to the second track's row 8",
         [&] {
             session.moveTracks(1);
             session.setValue(3.0f);
         },
         setKeyCommand(1, 8, 3.0f, 0)},
        {"jump to a row", [&] { session.goToRow(1000); }, setRowCommand(1000)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        // receive waits for the expected length, settle leaves time for surplus bytes, and take
        // clears them so that a step's output cannot leak into the next.
        receive(demo, step.expected.size());
        settle(demo);
        EXPECT_EQ(hex(demo.take()), hex(step.expected));
    }
}

TEST_F(EditorLinkTest, CursorFollowsReportedRowsOnlyWhilePlaying)
{
    DemoPeer demo(link.port());
    connect(demo, {"t"}, 0);

    // While paused, the reported row is stored as the demo's row and the cursor stays put.
    demo.reportRow(40);
    ASSERT_TRUE(pumpUntil([&] { return session.demoRow() == 40; }));
    EXPECT_EQ(session.cursorRow(), 0);

    session.togglePlay();
    // Two reports in a row check that the cursor ends on the latest one.
    demo.reportRow(41);
    demo.reportRow(42);
    ASSERT_TRUE(pumpUntil([&] { return session.cursorRow() == 42; }));
    settle(demo);
    // Following the demo must not echo a set-row back to it.
    EXPECT_EQ(hex(demo.take()), hex(pauseCommand(false)));
}

TEST_F(EditorLinkTest, ReconnectedDemoGetsEveryKeyAgainIncludingEditsMadeWhileAway)
{
    writeFile(dir.file("sync_a.track"), trackFile({{0, 1.0f, 0}}));
    writeFile(dir.file("sync_b.track"), trackFile({{4, 2.0f, 3}}));
    {
        DemoPeer first(link.port());
        connect(first, {"a", "b"}, 2);
        // The cursor goes to \"b\", row 8. It keeps that row when the test later steps back to
        // \"a\", so both tracks end up with a key at row 8.
        session.moveTracks(1);
        session.goToRow(8);
        session.setValue(5.0f);
        first.close();
        ASSERT_TRUE(pumpUntil([&] { return !link.connected(); }));
    }
    EXPECT_TRUE(messages.contains("demo disconnected"));
    session.moveTracks(-1);
    session.setValue(7.0f);  // while no demo is connected

    // A new demo version may ask in another order: its numbering is what counts.
    DemoPeer second(link.port());
    // Four keys are due: one from each file and two edits that were never saved, so those must
    // come from the store's memory. \"b\" is now asked for first and becomes track 0, the number
    // \"a\" had before.
    std::string answer = connect(second, {"b", "a"}, 4);
    EXPECT_EQ(hex(answer),
              hex(GREETING_ANSWER + setRowCommand(8) + pauseCommand(true) + setKeyCommand(0, 4, 2.0f, 3)
                  + setKeyCommand(0, 8, 5.0f, 0) + setKeyCommand(1, 0, 1.0f, 0) + setKeyCommand(1, 8, 7.0f, 0)));
}

TEST_F(EditorLinkTest, EditsToTracksTheDemoHasNotAskedForStayInTheEditor)
{
    DemoPeer first(link.port());
    connect(first, {"old"}, 0);
    first.close();
    ASSERT_TRUE(pumpUntil([&] { return !link.connected(); }));

    DemoPeer second(link.port());
    connect(second, {"new"}, 0);
    session.setValue(1.0f);  // the cursor is on "old", which this demo does not use
    settle(second);
    EXPECT_EQ(second.take(), "");
    // The store still holds \"old\" as its first track, so \"new\" is one step to the right, yet
    // it goes out as track 0 because this demo asked for it first.
    session.moveTracks(1);
    session.setValue(2.0f);
    receive(second, 14);
    EXPECT_EQ(hex(second.take()), hex(setKeyCommand(0, 0, 2.0f, 0)));
}

TEST_F(EditorLinkTest, BadPeerIsDroppedWithAMessageAndTheNextDemoIsServed)
{
    writeFile(dir.file("sync_t.track"), trackFile({{3, 1.0f, 0}}));
    struct Case {
        const char* what;
        std::string bytes;
        bool hangUp;
        const char* message;
    };
    const Case cases[] = {
        {"wrong greeting", "hello, synctrackers", false, "wrong greeting"},
        {"an unknown message", "hello, synctracker!\x07"s, false, "unknown message 07"},
        {"an editor command sent back", "hello, synctracker!\x00"s, false, "unknown message 00"},
        {"an absurd name length", "hello, synctracker!\x02\x7f\xff\xff\xff"s, false, "too long"},
        {"no greeting at all", "", false, "did not greet"},
        {"leaving halfway through the greeting", "hello", true, "left before greeting"},
        // A demo that gave its attempt up: greeted, closed, never to read the answer.
        {"leaving right after greeting", "hello, synctracker!", true, "left before greeting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's drop is held on the message line until a key: a
        // person has seen it.
        messages.keyPressed();
        {
            DemoPeer bad(link.port());
            ASSERT_TRUE(bad.connected());
            bad.send(c.bytes);
            if (c.hangUp)
                bad.close();
            // The latest line: earlier cases may have left the same words behind.
            EXPECT_TRUE(pumpUntil([&] { return messages.latest().find(c.message) != std::string::npos; }, 30s))
                << messages.latest();
            if (!c.hangUp) {
                EXPECT_TRUE(bad.waitFor([&] { return bad.closedByEditor(); }, 30s));
            }
            EXPECT_FALSE(link.connected());
        }
        DemoPeer good(link.port());
        std::string answer = connect(good, {"t"}, 1);
        EXPECT_EQ(hex(answer), hex(GREETING_ANSWER + FOLLOW_THE_EDITOR + setKeyCommand(0, 3, 1.0f, 0)));
        good.close();
        ASSERT_TRUE(pumpUntil([&] { return !link.connected(); }));
    }
}

TEST_F(EditorLinkTest, SecondDemoIsTurnedAwayWhileOneIsConnected)
{
    DemoPeer first(link.port());
    connect(first, {"t"}, 0);
    DemoPeer second(link.port());
    second.greet();
    // The editor has to run to accept and drop the second demo, hence pumpUntil with a poll inside
    // rather than waitFor.
    ASSERT_TRUE(pumpUntil([&] {
        second.poll();
        return second.closedByEditor();
    }));
    EXPECT_EQ(second.received(), "");
    EXPECT_TRUE(messages.contains("refused a second demo"));

    // Turning the second demo away must leave the first connection working, which one edit of 14
    // bytes shows.
    session.setValue(4.0f);
    receive(first, 14);
    EXPECT_EQ(hex(first.take()), hex(setKeyCommand(0, 0, 4.0f, 0)));
}

// A demo that gave up and the one that dials next (a runner's next attempt)
// can both be waiting when the editor next looks: the end of the first counts
// before the second is taken for an intruder.
TEST_F(EditorLinkTest, DemoThatLeftIsNotInTheWayOfTheNextOneQueuedBehindIt)
{
    DemoPeer first(link.port());
    connect(first, {}, 0);
    ASSERT_TRUE(link.connected());
    first.close();
    DemoPeer second(link.port());
    second.greet();
    ASSERT_TRUE(receive(second, GREETING_ANSWER.size()));
    EXPECT_TRUE(link.connected());
    EXPECT_FALSE(messages.contains("refused a second demo"));
}

TEST_F(EditorLinkTest, DemoThatStopsReadingIsDroppedInsteadOfGrowingTheQueue)
{
    // Far more set-key commands than the loopback buffers hold.
    std::vector<FileKey> keys;
    // At 14 bytes a command, 400000 keys make 5.6 MB to send.
    for (int32_t row = 0; row < 400000; ++row)
        keys.push_back({row, 1.0f, 0});
    writeFile(dir.file("sync_big.track"), trackFile(keys));
    {
        // The sleeper never polls, so its small buffer fills and the editor's sends stall until it
        // gives up on the connection.
        DemoPeer sleeper(link.port(), 4096);
        sleeper.greet();
        sleeper.requestTrack("big");
        ASSERT_TRUE(pumpUntil([&] { return messages.contains("stopped reading"); }));
        EXPECT_FALSE(link.connected());
    }
    DemoPeer next(link.port());
    next.greet();
    EXPECT_TRUE(receive(next, GREETING_ANSWER.size()));
}

// The sync client library of the runner against the editor: both halves of the link agree.
TEST_F(EditorLinkTest, RunnersSyncClientGetsKeysEditsAndTransportFromTheEditor)
{
    writeFile(dir.file("sync_t.track"), trackFile({{2, 0.25f, 1}, {10, 0.75f, 0}}));
    sync_device* client = sync_create_device("sync");
    ASSERT_NE(client, nullptr);
    const sync_track* t = sync_get_track(client, "t");
    const sync_track* empty = sync_get_track(client, "");

    // The client's connect blocks until the editor answers, so it runs beside the editor's loop.
    int connected = -1;
    // The thread writes connected, and join before the check makes that write visible here. The
    // result of pumpUntil is not asserted, because leaving the test with the thread unjoined would
    // terminate the program.
    std::thread connecting([&] { connected = sync_tcp_connect_within(client, "127.0.0.1", link.port(), 5000); });
    pumpUntil([&] { return link.connected(); });
    connecting.join();
    ASSERT_EQ(connected, 0);

    struct Transport {
        std::vector<int> pauses;
        std::vector<int> rows;
    } transport;
    // The callbacks capture nothing; they reach transport through the data pointer that
    // sync_update is given.
    sync_callbacks callbacks{[](void* data, int flag) { static_cast<Transport*>(data)->pauses.push_back(flag); },
                             [](void* data, int row) { static_cast<Transport*>(data)->rows.push_back(row); },
                             [](void*) { return 0; }};
    auto clientUpdate = [&] { return sync_update(client, 0, &callbacks, &transport) == 0; };
    // The editor sends row and pause ahead of the keys, so once both keys are in, the transport
    // lists can be compared exactly.
    ASSERT_TRUE(pumpUntil([&] { return clientUpdate() && t->key_count == 2; }));
    EXPECT_EQ(t->keys[1].row, 10);
    EXPECT_EQ(t->keys[1].value, 0.75f);
    EXPECT_EQ(empty->key_count, 0);
    EXPECT_EQ(transport.pauses, std::vector<int>{1});
    EXPECT_EQ(transport.rows, std::vector<int>{0});

    // Deleting at row 10 takes away the second key, so the count drops from 2 to 1, and playing
    // adds a second pause entry with the value 0. Waiting for both covers edits and transport
    // together.
    session.goToRow(10);
    session.deleteKeys();
    session.togglePlay();
    ASSERT_TRUE(pumpUntil([&] { return clientUpdate() && t->key_count == 1 && transport.pauses.size() == 2; }));
    EXPECT_EQ(transport.pauses.back(), 0);
    EXPECT_EQ(transport.rows.back(), 10);
    sync_destroy_device(client);
}
}
