// kelvane-capture in a project folder, with no display: the shipped demo's
// project file draws what the built-in demo draws, and a project made from
// scratch comes out with the colours its keys set and its own music in time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "audioDecoder.h"
#include "audioFormat.h"
#include "media.h"
#include "process.h"
#include "programs.h"
#include "scratchProject.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;

ProgramRun capture(const std::string& folder, const std::vector<std::string>& arguments)
{
    return runHeadless(CAPTURE_BINARY, arguments, folder, 600s);
}

void copyTracks(const std::string& from, const std::string& to)
{
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.path().extension() == ".track")
            fs::copy_file(entry.path(), to + "/" + entry.path().filename().string());
}

// The lag, in samples, at which the music best matches one second of what was
// heard from `from` samples into it, searched over ±50 ms.
int bestLag(const std::vector<float>& heard, size_t heardAt, const std::vector<float>& music, size_t musicAt)
{
    constexpr int LENGTH = RATE;
    constexpr int SLIDE = RATE / 20;
    int best = SLIDE + 1;
    double bestCorrelation = -1.0;
    for (int lag = -SLIDE; lag <= SLIDE; ++lag) {
        double sum = 0.0, heardEnergy = 0.0, energy = 0.0;
        for (int k = 0; k < LENGTH; ++k) {
            const float h = heard[heardAt + k];
            const float m = music[musicAt + lag + k];
            sum += h * m;
            heardEnergy += h * h;
            energy += m * m;
        }
        const double correlation = sum / std::sqrt(heardEnergy * energy);
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            best = lag;
        }
    }
    return best;
}
}

// demo/kelvane.toml names the files under res/ as ../res/...: a copy of demo/
// beside a link to res/ reads them as demo/ itself does.
TEST(ProjectCapture, TheShippedDemosProjectFileDrawsTheFramesOfTheBuiltInDemo)
{
    TempDir builtIn;
    copyTracks(DEMO_DIR, builtIn.path());
    TempDir tree;
    fs::create_directory(tree.file("demo"));
    copyTracks(DEMO_DIR, tree.file("demo"));
    fs::copy_file(std::string(DEMO_DIR) + "/kelvane.toml", tree.file("demo/kelvane.toml"));
    fs::create_directory_symlink(KELVANE_SOURCE_RES_ROOT, tree.file("res"));

    // One frame a second over the whole music passes every scene and section.
    TempDir out;
    std::map<std::string, std::string> frames[2];
    const std::string folders[2] = {builtIn.path(), tree.file("demo")};
    for (int i = 0; i < 2; ++i) {
        const std::string pictures = out.file(std::to_string(i));
        const ProgramRun run = capture(folders[i], {"--png", pictures, "--size", "96x54", "--fps", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        frames[i] = folderContents(pictures);
    }
    EXPECT_GT(frames[0].size(), 150u) << "the music is over two and a half minutes long";
    std::map<std::string, int> distinct;
    for (const auto& [name, bytes] : frames[0])
        ++distinct[bytes];
    EXPECT_GT(distinct.size(), frames[0].size() / 2) << "the frames hardly change: nothing is drawn";
    EXPECT_TRUE(frames[0] == frames[1]) << "the project file's frames differ from the built-in demo's";
}

TEST(ProjectCapture, AProjectFromScratchHasTheColoursOfItsKeysAndItsOwnMusicInTime)
{
    ScratchProject project;
    writeTrackFile(project.path(), "pick", {{0, 0.0f, 0}, {16, 1.0f, 0}});
    writeTrackFile(project.path(), "red:level", {{0, 0.6f, 0}});
    writeTrackFile(project.path(), "green:level", {{0, 0.8f, 0}});
    TempDir out;
    const std::string file = out.file("scratch.mp4");
    // One frame a row (8 rows a second), from row 8: a second into the music.
    const ProgramRun run
        = capture(project.path(), {"--size", "64x36", "--fps", "8", "--from", "8", "--to", "40", file});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string pictures = decodedRgbPictures(file);
    constexpr size_t PICTURE = 64 * 36 * 3;
    ASSERT_EQ(pictures.size(), PICTURE * 32);
    for (size_t frame = 0; frame < 32; ++frame) {
        // Rows 8 to 15 show scene 0 at red 0.6, rows 16 on scene 1 at green 0.8.
        const int expected[3] = {frame < 8 ? 153 : 0, frame < 8 ? 0 : 204, 0};
        const auto* centre = reinterpret_cast<const unsigned char*>(&pictures[frame * PICTURE + (18 * 64 + 32) * 3]);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(centre[channel], expected[channel], 3) << "frame " << frame << " channel " << channel;
    }

    const Result<std::vector<std::int16_t>> musicStereo
        = audioPlayer::decodeFile(project.file("music/tones.wav").c_str());
    ASSERT_TRUE(musicStereo);
    const std::vector<float> music = mono(*musicStereo);
    const std::vector<float> heard = mono(decodedStereo(file));
    // The sound may start before the first picture (the encoder's priming): where the first frame is.
    const double lead = std::stod(probe(file, "v:0", "stream=start_time")["start_time"])
        - std::stod(probe(file, "a:0", "stream=start_time")["start_time"]);
    const size_t firstFrame = static_cast<size_t>(std::llround(lead * RATE));
    const size_t fromRow8 = RATE;  // row 8 at 8 rows a second
    constexpr size_t INTO = RATE / 10;
    ASSERT_GE(heard.size(), firstFrame + INTO + RATE);
    EXPECT_EQ(bestLag(heard, firstFrame + INTO, music, fromRow8 + INTO), 0);
}

// 100 BPM at 8 rows a beat counts 13 whole rows a second, not 13.33: the beat
// clock follows the music's tempo, not the row grid, so a pulse on
// fract(uBeat) stays on the music's beats however long the demo runs.
TEST(ProjectCapture, EveryShaderHasTheRowAndTheBeatOfTheProjectsTempo)
{
    TempDir project;
    writeFile(project.file("kelvane.toml"), "bpm = 100\nrows_per_beat = 8\n[[scene]]\nshader = \"beat.frag\"\n");
    writeFile(project.file("beat.frag"),
              "#version 410 core\nuniform float uRow;\nuniform float uBeat;\n"
              "out vec4 colour;\n"
              "void main() { colour = vec4(fract(uBeat), uRow / 64.0, 0.0, 1.0); }\n");
    TempDir out;
    constexpr int FPS = 20;
    const ProgramRun run = capture(
        project.path(),
        {"--no-audio", "--to", "52", "--size", "16x16", "--fps", std::to_string(FPS), "--png", out.file("frames")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pictures = ffmpegOutput(
        "-pattern_type glob -i " + shellQuoted(out.file("frames") + "/frame_*.png") + " -f rawvideo -pix_fmt rgb24 -");
    constexpr size_t PICTURE = 16 * 16 * 3;
    const size_t frames = pictures.size() / PICTURE;
    ASSERT_EQ(frames, 52u * FPS / 13) << "four seconds of frames";
    auto centre = [&](size_t frame, int channel) {
        return static_cast<unsigned char>(pictures[frame * PICTURE + (8 * 16 + 8) * 3 + channel]);
    };
    int pulses = 0;
    for (size_t frame = 0; frame < frames; ++frame) {
        const double seconds = double(frame) / FPS;
        const double beat = seconds * 100.0 / 60.0;
        EXPECT_NEAR(centre(frame, 1), seconds * 13.0 / 64.0 * 255.0, 1.5) << "uRow at frame " << frame;
        // A frame that lands on a beat may read either side of it.
        if (std::abs(beat - std::round(beat)) > 1e-3) {
            EXPECT_NEAR(centre(frame, 0), (beat - std::floor(beat)) * 255.0, 1.5) << "fract(uBeat), frame " << frame;
        }
        if (frame > 0 && centre(frame, 0) < centre(frame - 1, 0))
            ++pulses;
    }
    EXPECT_EQ(pulses, 6) << "the picture starts over at each beat: 100 BPM for four seconds";
}

// Every program draws a track without keys at its uniform's initializer.
TEST(ProjectCapture, ATrackWithoutKeysDrawsItsUniformsInitializer)
{
    TempDir project;
    writeFile(project.file("kelvane.toml"),
              "bpm = 120\nrows_per_beat = 8\n[[uniform]]\nname = \"uFlash\"\n"
              "track = \"flash\"\n[[scene]]\nname = \"rings\"\nshader = \"rings.frag\"\n");
    writeFile(project.file("rings.frag"),
              "#version 410 core\nuniform float speed = 0.6;\nuniform float hue;\n"
              "uniform float uFlash = 0.4;\nout vec4 colour;\n"
              "void main() { colour = vec4(speed, hue, uFlash, 1.0); }\n");
    writeTrackFile(project.path(), "rings:hue", {{0, 0.8f, 0}});
    TempDir out;
    const ProgramRun run = capture(
        project.path(), {"--no-audio", "--to", "1", "--size", "16x16", "--fps", "8", "--png", out.file("frames")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string picture
        = ffmpegOutput("-i " + shellQuoted(out.file("frames") + "/frame_000000.png") + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(picture.size(), 16u * 16 * 3);
    const auto* centre = reinterpret_cast<const unsigned char*>(&picture[(8 * 16 + 8) * 3]);
    EXPECT_EQ(centre[0], 153) << "speed: no keys, its initializer 0.6";
    EXPECT_EQ(centre[1], 204) << "hue: its key, 0.8";
    EXPECT_EQ(centre[2], 102) << "the shared uFlash: no keys, the scene's initializer 0.4";
}
