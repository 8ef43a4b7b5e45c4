// Writes the demo's default choreography: the six .track files the runner
// reads from its working directory, following the form of the music.
//     choreography <directory>

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "report.h"
#include "song.h"
#include "trackWriter.h"

using namespace song;

namespace {

enum Scene { PLASMA_TUNNEL = 0, WAVE_FIELD = 1, SPECTRUM_BARS = 2 };

// A moment a few rows before a bar line: a swell that must peak before the
// next section's key takes over ends here.
double justBefore(int bar)
{
    return bar - 0.05;
}

// Each scene in turn, changing on the music's phrase lines.
void scenes(TrackWriter& tracks)
{
    struct Shot {
        int bar;
        Scene scene;
    };
    constexpr Shot SHOTS[] = {
        {INTRO, WAVE_FIELD},          {BUILD, SPECTRUM_BARS},        {DROP, PLASMA_TUNNEL},
        {DROP + 16, SPECTRUM_BARS},   {BREAKDOWN, WAVE_FIELD},       {RISE, SPECTRUM_BARS},
        {SECOND_DROP, PLASMA_TUNNEL}, {SECOND_DROP + 8, WAVE_FIELD}, {SECOND_DROP + 16, PLASMA_TUNNEL},
        {OUTRO, SPECTRUM_BARS},       {OUTRO + 8, WAVE_FIELD},
    };
    for (const Shot& shot : SHOTS)
        tracks.key(ACTIVE_SCENE, shot.bar, static_cast<float>(shot.scene), SYNC_INTERP_STEP);
}

// Camera travel: steady within a section, each section at its own speed, so
// the drops rush and the breakdown drifts. The rise accelerates into the drop.
void distance(TrackWriter& tracks)
{
    struct Leg {
        int bar;
        float unitsPerBar;
        sync_interpolation interpolation;
    };
    constexpr Leg LEGS[] = {
        {INTRO, 0.4f, SYNC_INTERP_LINEAR}, {BUILD, 0.8f, SYNC_INTERP_LINEAR},
        {DROP, 2.0f, SYNC_INTERP_LINEAR},  {BREAKDOWN, 0.5f, SYNC_INTERP_LINEAR},
        {RISE, 1.2f, SYNC_INTERP_RAMP},    {SECOND_DROP, 2.4f, SYNC_INTERP_LINEAR},
        {OUTRO, 0.8f, SYNC_INTERP_LINEAR},
    };
    float travelled = 0.0f;
    int previousBar = INTRO;
    float previousSpeed = 0.0f;
    for (const Leg& leg : LEGS) {
        travelled += previousSpeed * static_cast<float>(leg.bar - previousBar);
        tracks.key(DISTANCE, leg.bar, travelled, leg.interpolation);
        previousBar = leg.bar;
        previousSpeed = leg.unitsPerBar;
    }
    tracks.key(DISTANCE, END, travelled + previousSpeed * static_cast<float>(END - previousBar), SYNC_INTERP_STEP);
}

// Sways from side to side every `period` bars between two heights.
void sway(TrackWriter& tracks, int first, int last, int period, float low, float high)
{
    for (int bar = first; bar < last; bar += period)
        tracks.key(VERTICAL, bar, (bar - first) / period % 2 ? high : low, SYNC_INTERP_SMOOTH);
}

void vertical(TrackWriter& tracks)
{
    tracks.key(VERTICAL, INTRO, -0.3f, SYNC_INTERP_SMOOTH);
    tracks.key(VERTICAL, BUILD, 0.0f, SYNC_INTERP_STEP);
    sway(tracks, DROP, BREAKDOWN, 4, -0.35f, 0.35f);
    tracks.key(VERTICAL, BREAKDOWN, 0.8f, SYNC_INTERP_SMOOTH);
    tracks.key(VERTICAL, justBefore(RISE), 1.2f, SYNC_INTERP_STEP);
    tracks.key(VERTICAL, RISE, 0.0f, SYNC_INTERP_STEP);
    sway(tracks, SECOND_DROP, OUTRO, 2, -0.5f, 0.5f);
    tracks.key(VERTICAL, OUTRO, 0.0f, SYNC_INTERP_SMOOTH);
    tracks.key(VERTICAL, END, 1.5f, SYNC_INTERP_STEP);
}

// A punch in at the start of every phrase that eases back out.
void punches(TrackWriter& tracks, int first, int last, int period, float peak, float rest)
{
    for (int bar = first; bar < last; bar += period) {
        tracks.key(ZOOM, bar, peak, SYNC_INTERP_SMOOTH);
        tracks.key(ZOOM, bar + 2, rest, SYNC_INTERP_STEP);
    }
}

void zoom(TrackWriter& tracks)
{
    tracks.key(ZOOM, INTRO, 0.0f, SYNC_INTERP_STEP);
    tracks.key(ZOOM, BUILD, 0.0f, SYNC_INTERP_RAMP);
    tracks.key(ZOOM, justBefore(DROP), 1.2f, SYNC_INTERP_STEP);
    punches(tracks, DROP, BREAKDOWN, 8, 0.8f, 0.1f);
    tracks.key(ZOOM, BREAKDOWN, 0.4f, SYNC_INTERP_LINEAR);
    tracks.key(ZOOM, RISE, 0.0f, SYNC_INTERP_RAMP);
    tracks.key(ZOOM, justBefore(SECOND_DROP), 1.6f, SYNC_INTERP_STEP);
    punches(tracks, SECOND_DROP, OUTRO, 4, 1.0f, 0.0f);
    tracks.key(ZOOM, OUTRO, 0.0f, SYNC_INTERP_LINEAR);
    tracks.key(ZOOM, END, -0.3f, SYNC_INTERP_STEP);
}

// A flash on every snare (beats 2 and 4) that holds its calmer value until the next.
void snarePulses(TrackWriter& tracks, int first, int last, float rest, float peak)
{
    for (int bar = first; bar < last; ++bar) {
        for (double snare : {0.25, 0.75}) {
            tracks.key(PLASMA, bar + snare, peak, SYNC_INTERP_LINEAR);
            tracks.key(PLASMA, bar + snare + 0.125, rest, SYNC_INTERP_STEP);
        }
    }
}

void plasma(TrackWriter& tracks)
{
    tracks.key(PLASMA, INTRO, 0.0f, SYNC_INTERP_LINEAR);
    tracks.key(PLASMA, BUILD, 0.3f, SYNC_INTERP_LINEAR);
    tracks.key(PLASMA, justBefore(DROP), 0.6f, SYNC_INTERP_STEP);
    snarePulses(tracks, DROP, BREAKDOWN, 0.5f, 0.85f);
    tracks.key(PLASMA, BREAKDOWN, 0.2f, SYNC_INTERP_LINEAR);
    tracks.key(PLASMA, RISE, 0.4f, SYNC_INTERP_RAMP);
    tracks.key(PLASMA, justBefore(SECOND_DROP), 1.0f, SYNC_INTERP_STEP);
    snarePulses(tracks, SECOND_DROP, OUTRO, 0.8f, 1.3f);
    tracks.key(PLASMA, OUTRO, 0.6f, SYNC_INTERP_LINEAR);
    tracks.key(PLASMA, END, 0.0f, SYNC_INTERP_STEP);
}
}

int main(int argc, char** argv)
{
    setReportProgram(CHOREOGRAPHY);
    if (argc != 2) {
        report(Severity::error, "", "usage: choreography <directory>");
        return 2;
    }
    // Track files are named relative to the working directory, as in the runner.
    if (chdir(argv[1]) != 0) {
        report(Severity::error, CHOREOGRAPHY, "cannot enter " + std::string(argv[1]) + ": " + std::strerror(errno));
        return 1;
    }
    TrackWriter tracks;
    if (!tracks.ok())
        return 1;
    scenes(tracks);
    distance(tracks);
    vertical(tracks);
    zoom(tracks);
    plasma(tracks);
    // The track with the empty name drives nothing, so it stays without keys.
    return tracks.save() ? 0 : 1;
}
