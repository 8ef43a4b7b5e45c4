#include "trackWriter.h"

#include <cmath>
#include <cstdio>

#include "sections.h"

namespace {
// Rows per beat at 175 BPM make 23.33 rows per second, but the runner counts
// a whole number of rows per second, truncated: 23. Keys follow that clock,
// or the picture would drift two seconds behind the music by the end.
constexpr int ROWS_PER_BEAT = 8;
constexpr int ROW_RATE = static_cast<int>(ROWS_PER_BEAT * BEATS_PER_MINUTE / 60.0);
static_assert(ROW_RATE == 23);

// The tracks of the runner, in its registration order; the last, with the
// empty name, belongs to the wave-field scene.
constexpr const char* TRACK_NAMES[] = {"activeScene", "plasma", "vertical", "distance", "zoom", ""};
}

int rowOfBar(double bar)
{
    return static_cast<int>(std::lround(secondsOfBar(bar) * ROW_RATE));
}

TrackWriter::TrackWriter()
{
    sync_device* created = sync_create_device("sync");
    if (!created) {
        std::printf("[sync] failed to init\n");
        std::fflush(stdout);
        return;
    }
    device = created;
    for (const char* name : TRACK_NAMES) {
        sync_track* track = writable(name);
        if (!track) {
            std::printf("[choreography] cannot create the track \"%s\"\n", name);
            std::fflush(stdout);
            sync_destroy_device(device);
            device = nullptr;
            return;
        }
        // A track is read from its old file when there is one; the
        // choreography always starts from nothing.
        while (track->key_count > 0)
            sync_del_key(track, track->keys[0].row);
    }
}

TrackWriter::~TrackWriter()
{
    if (device)
        sync_destroy_device(device);
}

sync_track* TrackWriter::writable(const char* name)
{
    const sync_track* found = sync_get_track(device, name);
    // The device hands out read-only pointers; the same record is reachable
    // for writing through its track list.
    for (size_t i = 0; found && i < device->track_count; ++i)
        if (device->tracks[i] == found)
            return device->tracks[i];
    return nullptr;
}

void TrackWriter::key(const char* track, double bar, float value, sync_interpolation interpolation)
{
    sync_key key{rowOfBar(bar), value, interpolation};
    if (sync_set_key(writable(track), &key) != 0) {
        std::printf("[choreography] no memory for a key of \"%s\"\n", track);
        std::fflush(stdout);
    }
}

bool TrackWriter::save()
{
    return sync_save_tracks(device) == 0;  // the sync client reports a failure itself
}
