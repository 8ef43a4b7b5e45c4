#pragma once

#include <string_view>

#include "sync.h"

// The generator's name, which its lines start with.
constexpr std::string_view CHOREOGRAPHY = "choreography";

// Writes keys into fresh tracks of a sync device and saves them as .track
// files in the working directory, where the runner reads them. Keys are
// placed on the runner's own row clock.
class TrackWriter {
public:
    // Tracks are created in the order the runner registers them, so the
    // files are written in that order too. Check ok() before anything else.
    TrackWriter();
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    bool ok() const { return device != nullptr; }
    // Sets a key on the named track at the row where the bar (a fractional
    // bar counts beats too) starts in the music; a later key on the same row wins.
    void key(const char* name, double bar, float value, sync_interpolation interpolation);
    // Writes every track; false on failure, which the sync client reports.
    bool save();

private:
    // The device hands out read-only tracks; the same records are reachable
    // for writing through its track list.
    sync_track* create(const char* name);
    sync_track* find(const char* name);

    sync_device* device = nullptr;
};

// The runner's row of the moment a bar starts in the music.
int rowOfBar(double bar);
