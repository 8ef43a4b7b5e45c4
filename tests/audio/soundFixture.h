#pragma once

#include <string>
#include <vector>

// Sound files the audio tests make for themselves.

// One stretch of a file: a sine in every channel, or silence at amplitude 0.
struct Tone {
    double seconds;
    double frequency;
    double amplitude;  // 1.0 is full scale
};

// Writes the tones one after another with libsndfile; format is a libsndfile
// major|minor format such as SF_FORMAT_WAV | SF_FORMAT_PCM_16.
bool writeSound(const std::string& path, int format, int rate, int channels, const std::vector<Tone>& tones);

// Writes the tones as a 16-bit WAV at the rate and in the channels every
// program here plays (audioFormat.h), so nothing converts it on the way in.
bool writeNativeWav(const std::string& path, const std::vector<Tone>& tones);

// Encodes a WAV file to MP3 with lame.
bool encodeMp3(const std::string& wavPath, const std::string& mp3Path);

// Songs by others whose tempo is known: a music game's, packaged by Debian
// (fretsonfire-songs-sectoid), each in a folder with the game's chart as a
// MIDI file, notes.mid, whose tempo is set to the song's so the notes fall
// on the music.
extern const std::string PACKAGED_SONGS;
// The first tempo a MIDI file sets (meta event FF 51 03: microseconds a
// quarter note), in beats per minute; 0 without one.
double midiTempo(const std::string& path);
// Whether a tempo heard in music is its true one within a beat a minute, or
// half or double it: a tracker may count every other beat, or the off-beats too.
bool sameTempo(double heard, double truth);

// Makes the tests play through SDL's silent output unless the developer chose
// a driver, so they run alike on a desktop, a server and CI.
void useSilentOutputUnlessChosen();
