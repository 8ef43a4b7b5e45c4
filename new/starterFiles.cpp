/*
 * Builds the texts of a new demo's files in memory and returns them as pairs of path and text.
 * Only the project file and the README depend on the settings; the shaders and the git files are
 * fixed strings. The texts refer to one another by name: the project file names the shader paths
 * and the tracks, the tracks feed uniforms the shaders declare, and the shaders include
 * common.glsl. Renaming any of these means changing it in every text that mentions it.
 */
#include "starterFiles.h"

#include <cstdio>

namespace {
// A TOML basic string: a file name may hold quotes, backslashes or worse.
std::string tomlString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters below; as unsigned they are 0x80 or more and are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string number(double value)
{
    // %g drops trailing zeros and keeps six significant digits: 120.0 is written 120, 174.5 stays
    // 174.5, and 128.1234 becomes 128.123.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string projectFile(const StarterSettings& settings)
{
    // Without music the key is still written, but as a TOML comment, so the author has a line to
    // uncomment. A real name goes through tomlString, since a quote in it would otherwise end the
    // string early.
    const std::string music = settings.musicFile.empty()
        ? "# music = \"music/song.ogg\"   # without music the clock runs silently\n"
        : "music = " + tomlString(settings.musicFile) + "\n";
    // The plain keys must stay above the first [[uniform]] header: in TOML a key after a header
    // belongs to that table. The order of the [[scene]] tables matters too, as scene_track picks
    // by position, rings being 0 and bars 1.
    return "# This demo, as Kelvane's runner, editor and capture read it. Paths are\n"
           "# relative to this file; Kelvane's README lists every key.\n"
        + music + "bpm = " + number(settings.beatsPerMinute)
        + "\nrows_per_beat = " + std::to_string(settings.rowsPerBeat) + R"(
scene_track = "scene"     # its value at the row picks the scene: 0 rings, 1 bars
track_files = "sync"      # the keys are kept in sync_<track>.track

# Every scene gets the uniform uFlash, fed by the track "flash".
[[uniform]]
name = "uFlash"
track = "flash"

# A track "group:name" drives the scene's uniform "name".
[[scene]]
shader = "shaders/rings.frag"
tracks = ["rings:speed", "rings:hue"]

[[scene]]
shader = "shaders/bars.frag"
tracks = ["bars:height"]

[post]
shader = "shaders/post.frag"
)";
}

// It has no #version line because each shader that includes it has already given one. In centred,
// max keeps a picture of no height from dividing by zero. At 1280x720 the point (640, 360) maps to
// (0, 0) and the top right corner to about (1.78, 1).
const char* const COMMON = R"(// Shared by this demo's scenes and its post pass: #include "common.glsl".
// No uniforms here: every program declares what it reads.

const float PI = 3.14159265;

// The position on screen with the origin in the middle and y from -1 to 1,
// x stretched by the aspect ratio, so circles stay round.
vec2 centred(vec2 fragCoord, vec2 res)
{
    vec2 size = max(res, vec2(1.0));
    return (2.0 * fragCoord - size) / size.y;
}

// A smooth rainbow: 0 and 1 give the same colour.
vec3 palette(float t)
{
    return 0.5 + 0.5 * cos(2.0 * PI * (t + vec3(0.0, 0.33, 0.67)));
}
)";

// The bass lowers the edge where a ring begins, from 0.6 in silence to 0.1 once the two lowest
// bands add up to 1. The min holds it there, below the upper edge of 1.0, as smoothstep is
// undefined when its edges meet or cross. Subtracting time from the radius term moves the crests
// outwards, even with speed at 0.
const char* const RINGS = R"(#version 410 core

// Scene 0: rings running out from the middle, thickened by the bass.
// Keys on "rings:speed" and "rings:hue" move them; "flash" lights everything.

#include "common.glsl"

uniform float uTime;     // seconds since the start
uniform vec2 uRes;       // the picture's size in pixels
uniform float uFFT[8];   // the music's spectrum in eight bands, lowest first
uniform float uFlash;    // the track "flash"
uniform float speed;     // the track "rings:speed"
uniform float hue;       // the track "rings:hue"

out vec4 fragColor;

void main()
{
    vec2 p = centred(gl_FragCoord.xy, uRes);
    float r = length(p);
    float bass = uFFT[0] + uFFT[1];
    float wave = sin(r * 18.0 - uTime * (2.0 + 6.0 * speed));
    float ring = smoothstep(0.6 - 0.5 * min(bass, 1.0), 1.0, wave);
    vec3 colour = palette(hue + 0.25 * r + 0.05 * uTime) * (0.15 + 1.5 * ring);
    fragColor = vec4(colour + uFlash, 1.0);
}
)";

// The clamp keeps the index inside uFFT's eight bands. A pixel at uv.x 0.3 gives 2.4, so band 2,
// and the fraction 0.4 lies past the 0.1 left dark as a gap between bars. With a band at 0.5 the
// bar reaches 0.2 of the picture when height is 0 and 0.7 when it is 1.
const char* const BARS = R"(#version 410 core

// Scene 1: the music's spectrum as eight bars, lowest band on the left.
// A key on "bars:height" makes them taller; "flash" lights everything.

#include "common.glsl"

uniform float uTime;
uniform vec2 uRes;
uniform float uFFT[8];
uniform float uFlash;
uniform float height;    // the track "bars:height"

out vec4 fragColor;

void main()
{
    vec2 uv = gl_FragCoord.xy / max(uRes, vec2(1.0));
    int band = clamp(int(uv.x * 8.0), 0, 7);
    float level = 0.05 + uFFT[band] * (0.3 + height);
    float inside = step(uv.y, level) * step(0.1, fract(uv.x * 8.0));
    vec3 background = vec3(0.02, 0.02, 0.05) + 0.05 * palette(uv.y + 0.1 * uTime);
    vec3 bar = palette(float(band) / 8.0 + 0.1 * uTime) * (1.0 + uv.y);
    fragColor = vec4(mix(background, bar, inside) + uFlash, 1.0);
}
)";

// Tone mapping brings 1 to 0.5 and 3 to 0.75, so brighter light still differs. In the corner of a
// 16:9 picture dot(p, p) is about 4.16, which leaves some 0.38 of the light. On a much wider
// picture that factor falls below zero, and max is there because pow is undefined for a negative
// base. Gamma comes last, so the darkening works on linear light.
const char* const POST = R"(#version 410 core

// The post pass: the scene's floating-point picture, tone-mapped so light
// above white keeps its shape, darkened towards the corners, and put into
// the display's gamma.

#include "common.glsl"

uniform sampler2D uHdrSampler;  // the scene pass's picture
uniform vec2 uRes;
uniform float uScene;           // the scene shown, 0 or 1

in vec2 vUv;
out vec4 fragColor;

void main()
{
    vec3 colour = texture(uHdrSampler, vUv).rgb;
    colour = colour / (1.0 + colour);
    vec2 p = centred(gl_FragCoord.xy, uRes);
    colour *= 1.0 - 0.15 * dot(p, p);
    fragColor = vec4(pow(max(colour, 0.0), vec3(1.0 / 2.2)), 1.0);
}
)";

std::string readme(const StarterSettings& settings)
{
    const std::string music = settings.musicFile.empty()
        ? "There is no music yet: put a file in `music/` and name it in `kelvane.toml`\n"
          "(`music = \"music/song.ogg\"`); until then the clock runs silently.\n"
        : "The music is `" + settings.musicFile + "`.\n";
    // The capture command also depends on the music: without any, it gains --no-audio and an
    // explicit --to.
    return "# " + settings.name + R"(

A demo made with Kelvane.

- `kelvane.toml`: the demo: its music, tempo, scenes and tracks.
- `shaders/rings.frag`, `shaders/bars.frag`: the two scenes; the track
  `scene` picks one (0 or 1).
- `shaders/post.frag`: the post pass over every scene.
- `shaders/common.glsl`: what they share, through `#include "common.glsl"`.
- `sync_*.track`: the keys, written by the editor and the runner.

)" + music
        + R"(
Run it with the editor beside it, from this folder:

    kelvane-edit --run kelvane

Set keys on `rings:speed`, `rings:hue`, `bars:height` and `flash`, and on
`scene` to switch scenes; press Space to play. Shader edits show within half
a second. Capture a video:

    kelvane-capture --size 1280x720 --fps 30 )"
        + (settings.musicFile.empty() ? "--no-audio --to 400 " : "") + R"(demo.mp4

The folder is ready for git: `.gitattributes` marks the track files, and
`.gitignore` leaves out captures, previews, releases and render jobs. Track
files are binary; this line, once in a clone, makes `git diff` and
`git log -p` show their keys as text, one key a line:

    git config diff.kelvane-track.textconv "kelvane-tracks show"
)";
}

// The track files diff through kelvane-tracks once the clone names it (the
// README's git config line); without that, git shows them as binary as before.
const char* const GIT_ATTRIBUTES
    = R"(# Track files are binary; `git config diff.kelvane-track.textconv "kelvane-tracks show"`
# shows their keys as text in git diff and git log -p.
*.track diff=kelvane-track
)";

// What the programs make in the folder that is not the demo's own.
const char* const GIT_IGNORE = R"(# Captures and the editor's previews
*.mp4
*.mkv
# Render jobs (kelvane-farm) and releases (kelvane-release)
*.farm/
*.tar.gz
# The copy a save keeps of the keys it replaced
*.bak
)";
}

// The caller creates the files in this order and stops at the first failure. It makes only the
// folders shaders and music beforehand, so a path below another folder needs that folder made
// there as well.
std::vector<StarterFile> starterFiles(const StarterSettings& settings)
{
    return {
        {"kelvane.toml", projectFile(settings)},
        {"shaders/common.glsl", COMMON},
        {"shaders/rings.frag", RINGS},
        {"shaders/bars.frag", BARS},
        {"shaders/post.frag", POST},
        {"README.md", readme(settings)},
        {".gitattributes", GIT_ATTRIBUTES},
        {".gitignore", GIT_IGNORE},
    };
}
