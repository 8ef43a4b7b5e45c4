#include "trackWriter.h"

#include <cmath>
#include <string>

#include "project.h"
#include "report.h"
#include "rowClock.h"
#include "song.h"
#include "syncReports.h"

// Keys follow the runner's whole-number row clock (song::ROW_RATE), not the
// 23.33 rows a second of the tempo, or the picture would drift two seconds
// behind the music by the end.
int rowOfBar(double bar)
{
    return static_cast<int>(
        std::lround(rowClock::rowOfBeat(bar * song::BEATS_PER_BAR, song::BEATS_PER_MINUTE, song::ROW_RATE)));
}

TrackWriter::TrackWriter()
{
    sync_device* created = sync_create_device(song::TRACK_FILE_BASE);
    if (!created) {
        report(Severity::error, "sync", "failed to init");
        return;
    }
    device = created;
    reportSyncLines(device);
    // The runner's own order, so the files are written as it would write them.
    for (const std::string& name : builtInProject("").trackNames()) {
        sync_track* track = create(name.c_str());
        if (!track) {
            report(Severity::error, CHOREOGRAPHY, "cannot create the track \"" + name + "\"");
            sync_destroy_device(device);
            device = nullptr;
            return;
        }
        // A track is read from its old file when there is one; the
        // choreography always starts from nothing.
        while (sync_key_count(track) > 0)
            sync_del_key(track, sync_key_at(track, 0)->row);
    }
}

TrackWriter::~TrackWriter()
{
    if (device)
        sync_destroy_device(device);
}

sync_track* TrackWriter::create(const char* name)
{
    return sync_get_track(device, name) ? find(name) : nullptr;
}

sync_track* TrackWriter::find(const char* name)
{
    int index = sync_find_track(device, name);
    return index < 0 ? nullptr : sync_track_at(device, static_cast<size_t>(index));
}

void TrackWriter::key(const char* name, double bar, float value, sync_interpolation interpolation)
{
    // Never creates a track: a misspelt name must not become a seventh file.
    sync_track* track = find(name);
    if (!track) {
        report(Severity::error, CHOREOGRAPHY, "no track \"" + std::string(name) + "\"");
        return;
    }
    sync_key key{rowOfBar(bar), value, interpolation};
    if (sync_set_key(track, &key) != 0) {
        report(Severity::error, CHOREOGRAPHY, "no memory for a key of \"" + std::string(name) + "\"");
    }
}

bool TrackWriter::save()
{
    return sync_save_tracks(device) == 0;  // the sync client reports a failure itself
}
