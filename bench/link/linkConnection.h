#pragma once

// What the link benchmarks share: a device connected to a scripted editor,
// and the stream of 100,000 set-key commands a large choreography makes.
#include "scriptedEditor.h"
#include "sync.h"

#include <string>

using namespace std::chrono_literals;

constexpr int TRACKS = 6;
constexpr int SET_KEY_COMMANDS = 100000;

// A device with six tracks connected to a fresh editor, the requests read.
struct Connection {
    Connection()
    {
        for (int i = 0; i < TRACKS; ++i)
            sync_get_track(device, ("track" + std::to_string(i)).c_str());
        connected = sync_tcp_connect_within(device, "127.0.0.1", editor.port(), 5000) == 0 && editor.greeted();
        size_t requestBytes = 0;
        for (int i = 0; i < TRACKS; ++i)
            requestBytes += getTrackRequest("track" + std::to_string(i)).size();
        connected = connected && editor.receive(requestBytes, 5s).size() == requestBytes;
    }
    ~Connection() { sync_destroy_device(device); }

    int keyCount() const
    {
        int count = 0;
        for (size_t i = 0; i < sync_track_count(device); ++i)
            count += sync_track_at(device, i)->key_count;
        return count;
    }

    // Base name of no existing file: tracks made before the link start empty.
    sync_device* device = sync_create_device("link-bench-no-such-file");
    ScriptedEditor editor;
    bool connected = false;
};

// Every command sets a new key, spread evenly over the tracks, rows ascending.
inline Bytes setKeyScript()
{
    Bytes script;
    script.reserve(14 * SET_KEY_COMMANDS);
    for (int i = 0; i < SET_KEY_COMMANDS; ++i) {
        Bytes command = setKeyCommand(i % TRACKS, i / TRACKS, static_cast<float>(i), static_cast<uint8_t>(i % 4));
        script.insert(script.end(), command.begin(), command.end());
    }
    return script;
}
