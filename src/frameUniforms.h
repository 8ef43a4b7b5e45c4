#pragma once

// The uniforms every frame gives a scene's fragment shader, by name: the
// composer sets them, and a scene that takes its tracks from its shader
// leaves them out, so they never become tracks.

#include <string_view>

namespace frameUniform {
constexpr std::string_view TIME = "uTime";  // float: seconds
constexpr std::string_view ROW = "uRow";  // float: the row the tracks are read at
constexpr std::string_view BEAT = "uBeat";  // float: beats of the project's tempo since the start
constexpr std::string_view RESOLUTION = "uRes";  // vec2: the picture's size in pixels
constexpr std::string_view CURSOR = "uMPos";  // vec2: the held mouse button, -1 to 1
constexpr std::string_view SPECTRUM = "uFFT";  // float[8]: the music's smoothed bands
constexpr std::string_view COLOUR = "uColor";  // vec3
constexpr std::string_view POSITION = "uPos";  // vec3

constexpr std::string_view ALL[] = {TIME, ROW, BEAT, RESOLUTION, CURSOR, SPECTRUM, COLOUR, POSITION};
}
