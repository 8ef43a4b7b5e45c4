// kelvane-capture end to end: the real program with no display, its files
// read back with ffprobe and ffmpeg, its pictures compared with the shared
// frame composition drawn here on the same kind of headless context.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audioDecoder.h"
#include "frameComposer.h"
#include "frameReader.h"
#include "headlessContext.h"
#include "ownResources.h"
#include "process.h"
#include "programs.h"
#include "quad.h"
#include "media.h"
#include "song.h"
#include "spectrumAnalyser.h"
#include "sync.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int ROW_RATE = song::ROW_RATE;
constexpr int RATE = audioFormat::SAMPLE_RATE;
const std::string MUSIC = std::string(KELVANE_SOURCE_RES_ROOT) + "music/mirelune.mp3";

ProgramRun capture(const std::vector<std::string>& arguments, const std::string& folder = DEMO_DIR,
                   const std::string& binary = CAPTURE_BINARY)
{
    return runHeadless(binary, arguments, folder, 600s);
}

// The sound of a captured video, as mono floats at the programs' rate.
std::vector<float> soundOf(const std::string& file)
{
    return mono(decodedStereo(file));
}

std::vector<float> music()
{
    const Result<std::vector<std::int16_t>> stereo = audioPlayer::decodeFile(MUSIC.c_str());
    EXPECT_TRUE(stereo);
    return mono(stereo.value_or(std::vector<std::int16_t>{}));
}

// The music's stereo frame at a row: the first audio sample of a capture from there.
std::int64_t sampleOfRow(int row)
{
    // Adding half the divisor rounds to the nearest frame: row 505 is 22,270,500 / 23 = 968,282.6,
    // which gives 968,283 where plain division would give 968,282. The product needs 64 bits, as
    // 32 overflow from row 48,696 on.
    return (static_cast<std::int64_t>(row) * RATE + ROW_RATE / 2) / ROW_RATE;
}

// Peak signal to noise ratio in dB of the luma (BT.709) of two RGB pictures.
// Luma, as video quality is measured: yuv420p keeps colour at half the
// resolution, which on the plasma's fine colour detail alone costs more than
// 15 dB in RGB whatever the encoder does.
double lumaPsnr(const std::uint8_t* a, const std::uint8_t* b, size_t bytes)
{
    auto luma = [](const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
    double squares = 0.0;
    for (size_t i = 0; i < bytes; i += 3) {
        const double d = luma(a + i) - luma(b + i);
        squares += d * d;
    }
    // Three bytes make a pixel, so this is the mean per pixel. One grey level off in every pixel
    // gives 1, which is 48.1 dB.
    const double mse = squares / static_cast<double>(bytes / 3);
    // Equal pictures would divide by zero; the 99 they get instead lies above both thresholds used
    // below, 40 and 20.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The sync device reads and writes its track files in the working directory.
class InFolder {
public:
    // The old folder is stored before the change, and the destructor goes back to it on leaving
    // the scope, after a failed ASSERT too. The working directory belongs to the whole process,
    // not to this object.
    explicit InFolder(const std::string& folder) : previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous); }

private:
    fs::path previous;
};

size_t lineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}
}

TEST(Capture, ShortVideoHoldsOneH264AndOneAacStreamOfTheAskedShapeAndLength)
{
    TempDir out;
    const std::string file = out.file("short.mp4");
    const ProgramRun run = capture({"--size", "320x180", "--fps", "30", "--from", "505", "--to", "551", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("60 frames, 2.00 s"), std::string::npos) << run.err;

    EXPECT_EQ(streamTypes(file), (std::vector<std::string>{"video", "audio"}));
    auto video = probe(file, "v:0", "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "180");
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    EXPECT_EQ(video["nb_read_frames"], "60");  // 46 rows at 23 a second, 30 frames a second
    EXPECT_EQ(probe(file, "a:0", "stream=codec_name")["codec_name"], "aac");
    EXPECT_NEAR(probedSeconds(file, "v:0"), 2.0, 1.0 / 30);
    EXPECT_NEAR(probedSeconds(file, "a:0"), probedSeconds(file, "v:0"), 1.0 / 30);

    // faststart: the index comes before the media, so a player starts before the download ends.
    const std::string bytes = readFile(file);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// A player starts each stream at its start time: in Matroska the AAC
// encoder's priming plays before the first frame, in MP4 an edit list drops it.
TEST(Capture, SoundStartsAtTheFirstFrameWithinAMillisecond)
{
    constexpr int FROM = 505;
    const std::vector<float> song = music();
    for (const char* name : {"sync.mp4", "sync.mkv"}) {
        SCOPED_TRACE(name);
        TempDir out;
        const std::string file = out.file(name);
        const ProgramRun run
            = capture({"--size", "64x36", "--fps", "30", "--from", std::to_string(FROM), "--to", "551", file});
        ASSERT_EQ(run.status, 0) << run.err;

        const double videoStart = std::stod(probe(file, "v:0", "stream=start_time")["start_time"]);
        const double soundStart = std::stod(probe(file, "a:0", "stream=start_time")["start_time"]);
        const auto lead = static_cast<std::int64_t>(std::llround((videoStart - soundStart) * RATE));
        const std::vector<float> captured = soundOf(file);
        EXPECT_NEAR(static_cast<double>(static_cast<std::int64_t>(captured.size()) - lead) / RATE, 2.0, 1.0 / 30);
        // One second from 0.1 s after the first frame, slid ±50 ms over the
        // music around where it should be.
        constexpr int OFFSET = RATE / 10;
        constexpr int LENGTH = RATE;
        constexpr int SLIDE = RATE / 20;
        ASSERT_GE(static_cast<std::int64_t>(captured.size()), lead + OFFSET + LENGTH);
        const float* heard = &captured[static_cast<size_t>(lead + OFFSET)];
        const std::int64_t expected = sampleOfRow(FROM) + OFFSET;
        double heardEnergy = 0.0;
        for (int k = 0; k < LENGTH; ++k)
            heardEnergy += heard[k] * heard[k];
        ASSERT_GT(heardEnergy, 1.0) << "the captured second is silent";
        int bestLag = 0;
        double bestCorrelation = -1.0;
        for (int lag = -SLIDE; lag <= SLIDE; ++lag) {
            const float* reference = &song[static_cast<size_t>(expected + lag)];
            double sum = 0.0, energy = 0.0;
            for (int k = 0; k < LENGTH; ++k) {
                sum += heard[k] * reference[k];
                energy += reference[k] * reference[k];
            }
            const double correlation = sum / std::sqrt(heardEnergy * energy);
            if (correlation > bestCorrelation) {
                bestCorrelation = correlation;
                bestLag = lag;
            }
        }
        EXPECT_GT(bestCorrelation, 0.9) << "the captured sound is not the music";
        EXPECT_LE(std::abs(bestLag), RATE / 1000) << "off by " << bestLag << " samples";
    }
}

TEST(Capture, TwoCapturesOfOneRangeGiveIdenticalFrames)
{
    TempDir out;
    const std::vector<std::string> range = {"--size", "160x90", "--fps", "30", "--from", "505", "--to", "520"};
    std::vector<std::map<std::string, std::string>> frames;
    for (const char* folder : {"first", "second"}) {
        std::vector<std::string> arguments = range;
        arguments.insert(arguments.end(), {"--png", out.file(folder)});
        const ProgramRun run = capture(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        frames.push_back(folderContents(out.file(folder)));
    }
    ASSERT_EQ(frames[0].size(), 20u);  // 15 rows at 23 a second, 30 frames a second, rounded up
    EXPECT_EQ(frames[0].begin()->first, "frame_000000.png");
    EXPECT_NE(frames[0].begin()->second, frames[0].rbegin()->second) << "the picture does not move";
    for (const auto& [name, bytes] : frames[0])
        EXPECT_TRUE(frames[1].count(name) && frames[1][name] == bytes) << name << " differs";
}

// Tracks that show scene 0 from row 0, scene 1 from row 8 and scene 2 from
// row 16; at 23 frames a second frame i is row i.
TEST(Capture, FramesMatchTheSharedCompositionAndShowTheSceneTheTracksChoose)
{
    constexpr int WIDTH = 320;
    constexpr int HEIGHT = 180;
    constexpr int FRAMES = 24;
    TempDir tracks;
    {
        InFolder here(tracks.path());
        sync_device* device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
        auto* activeScene = const_cast<sync_track*>(sync_get_track(device, "activeScene"));
        for (int scene = 0; scene < 3; ++scene) {
            const sync_key key{8 * scene, static_cast<float>(scene), SYNC_INTERP_STEP};
            ASSERT_EQ(sync_set_key(activeScene, &key), 0);
        }
        ASSERT_EQ(sync_save_tracks(device), 0);
        sync_destroy_device(device);
    }
    const std::string file = tracks.file("scenes.mkv");
    const ProgramRun run = capture(
        {"--size", "320x180", "--fps", "23", "--to", std::to_string(FRAMES), "--crf", "4", file}, tracks.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pictures = decodedRgbPictures(file);
    const size_t pictureBytes = static_cast<size_t>(WIDTH) * HEIGHT * 3;
    ASSERT_EQ(pictures.size(), pictureBytes * FRAMES);

    // The same frames drawn here, in order (the band smoothing runs over them),
    // with the scene each row's key names.
    HeadlessContext context;
    ASSERT_TRUE(context.ready()) << context.ready().error().reason;
    std::optional<InFolder> here(std::in_place, tracks.path());
    sync_device* device = sync_create_device("sync");
    ASSERT_NE(device, nullptr);
    Quad quad;
    FrameComposer composer(builtInProject(KELVANE_SOURCE_RES_ROOT), KELVANE_SOURCE_RES_ROOT, device, quad, WIDTH,
                           HEIGHT);
    here.reset();
    ASSERT_TRUE(composer.allBuilt());
    FrameReader reader(WIDTH, HEIGHT);
    glViewport(0, 0, WIDTH, HEIGHT);
    const Result<std::vector<std::int16_t>> decoded = audioPlayer::decodeFile(MUSIC.c_str());
    ASSERT_TRUE(decoded);
    const std::vector<std::int16_t>& song = *decoded;
    audioPlayer::SpectrumAnalyser analyser;
    float spectrum[SpectrumBands::SPECTRUM_SIZE];
    const float cursor[2] = {0.0f, 0.0f};
    std::vector<std::vector<std::uint8_t>> expected;  // top row first, RGB
    for (int frame = 0; frame < FRAMES; ++frame) {
        const double seconds = static_cast<double>(frame) / ROW_RATE;
        analyser.analyse(song.data(), static_cast<std::int64_t>(song.size() / audioFormat::CHANNELS),
                         std::llround(seconds * RATE), spectrum);
        const FrameInputs inputs{
            static_cast<double>(frame), static_cast<float>(seconds), WIDTH, HEIGHT, cursor, spectrum};
        composer.draw(static_cast<unsigned>(frame / 8), inputs, &reader.target());
        reader.startRead();
        const std::uint8_t* rgba = reader.oldest();
        ASSERT_NE(rgba, nullptr);
        std::vector<std::uint8_t> rgb(pictureBytes);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(HEIGHT - 1 - y) * WIDTH + x) * 3 + c]
                        = rgba[(static_cast<size_t>(y) * WIDTH + x) * 4 + c];
        reader.release();
        expected.push_back(std::move(rgb));
    }
    sync_destroy_device(device);

    for (int frame : {0, 5, 8, 13, 16, 23}) {
        const auto* decoded = reinterpret_cast<const std::uint8_t*>(pictures.data()) + pictureBytes * frame;
        EXPECT_GE(lumaPsnr(decoded, expected[frame].data(), pictureBytes), 40.0) << "frame " << frame;
    }
    // The scenes look nothing alike, so a frame that matches shows the scene its row chose.
    EXPECT_LT(lumaPsnr(expected[5].data(), expected[13].data(), pictureBytes), 20.0);
    EXPECT_LT(lumaPsnr(expected[13].data(), expected[21].data(), pictureBytes), 20.0);
    EXPECT_LT(lumaPsnr(expected[5].data(), expected[21].data(), pictureBytes), 20.0);
}

// 150 s of the music at 120 fps and 640x360: 18,000 frames, minutes of work
// on a fast machine, while the first progress line of a log comes within
// seconds. A range a fast machine draws before that line would be done
// before any signal reached it.
constexpr long LONG_CAPTURE_FRAMES = 18000;

// Whether the capture is drawing: without a terminal its progress comes as a
// plain line every five seconds.
bool startLongCapture(Process& process)
{
    waitUntil([&] { return process.standardError().find("frame ") != std::string::npos || !process.running(); }, 120s,
              100ms);
    return process.standardError().find("frame ") != std::string::npos;
}

std::vector<std::string> longCapture(const std::string& file)
{
    return {CAPTURE_BINARY, "--size", "640x360", "--fps", "120", "--to", "3450", file};
}

TEST(Capture, StopSignalsFinishAPlayableFileWithTheFramesDone)
{
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir out;
        const std::string file = out.file("stopped.mp4");
        Process process(longCapture(file), headless(DEMO_DIR));
        ASSERT_TRUE(startLongCapture(process)) << process.standardError();
        ASSERT_EQ(kill(process.processId(), signal), 0);
        ASSERT_EQ(process.waitForExit(120s), 130) << process.standardError();

        const std::string err = process.standardError();
        const size_t held = err.find("holds ");
        ASSERT_NE(held, std::string::npos) << err;
        const long frames = std::stol(err.substr(held + 6));
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, LONG_CAPTURE_FRAMES);
        EXPECT_EQ(probe(file, "v:0", "stream=nb_read_frames")["nb_read_frames"], std::to_string(frames));
        EXPECT_NEAR(probedSeconds(file, "a:0"), frames / 120.0, 1.0 / 30);  // within a sound packet or so
        EXPECT_EQ(folderContents(out.path()).size(), 1u) << "a temporary file was left behind";
    }
}

TEST(Capture, StoppedCaptureKeepsACompleteEarlierFileAndWritesItsOwnBesideIt)
{
    TempDir out;
    const std::string file = out.file("t.mp4");
    ASSERT_EQ(capture({"--size", "64x36", "--fps", "30", "--to", "23", file}).status, 0);
    const std::string complete = readFile(file);

    Process process(longCapture(file), headless(DEMO_DIR));
    ASSERT_TRUE(startLongCapture(process)) << process.standardError();
    ASSERT_EQ(kill(process.processId(), SIGTERM), 0);
    ASSERT_EQ(process.waitForExit(120s), 130) << process.standardError();

    EXPECT_EQ(readFile(file), complete) << "the complete file was replaced";
    const std::string partial = out.file("t.partial.mp4");
    EXPECT_NE(process.standardError().find("interrupted: " + partial + " holds "), std::string::npos)
        << process.standardError();
    EXPECT_EQ(streamTypes(partial), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(folderContents(out.path()).size(), 2u) << "a temporary file was left behind";
}

// x264 asks for huge pages for each frame it holds; what a capture task
// reserves on a node is counted without them.
TEST(Capture, EncodesWithTransparentHugePagesOff)
{
    if (processStatus(getpid(), "THP_enabled") != "1")
        GTEST_SKIP() << "this test runs with transparent huge pages off already, and the capture would inherit that";
    TempDir out;
    Process process(longCapture(out.file("long.mp4")), headless(DEMO_DIR));
    ASSERT_TRUE(startLongCapture(process)) << process.standardError();
    EXPECT_EQ(processStatus(process.processId(), "THP_enabled"), "0");
    ASSERT_EQ(kill(process.processId(), SIGTERM), 0);
    EXPECT_EQ(process.waitForExit(120s), 130) << process.standardError();
}

// FFmpeg's failures come back through the capture's own lines; its log and
// x264's statistics say nothing beside them.
TEST(Capture, StandardErrorHoldsOnlyTheCapturesOwnLines)
{
    TempDir out;
    const ProgramRun run
        = capture({"--size", "64x36", "--fps", "30", "--from", "505", "--to", "551", out.file("c.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(foreignLines(run.err, {"kelvane-capture: ", "frame "}), "");
}

// The temporary file's name must fit wherever the output's does: the longest
// names a folder takes are 255 bytes.
TEST(Capture, OutputNameOf251BytesIsWritten)
{
    TempDir out;
    const std::string file = out.file(std::string(247, 'n') + ".mp4");
    const ProgramRun run = capture({"--size", "64x36", "--fps", "30", "--to", "23", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(streamTypes(file), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(folderContents(out.path()).size(), 1u);
}

// A capture killed outright cannot remove its temporary file; the next one to
// that output does, once the process is gone, and touches nothing else.
TEST(Capture, NextCaptureRemovesTheTemporaryFileOfAKilledOne)
{
    TempDir out;
    const std::string file = out.file("k.mp4");
    Process killed(longCapture(file), headless(DEMO_DIR));
    ASSERT_TRUE(startLongCapture(killed)) << killed.standardError();
    ASSERT_EQ(kill(killed.processId(), SIGKILL), 0);
    killed.waitForExit(120s);
    const auto left = folderContents(out.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string leftName = left.begin()->first;
    const std::string pid = std::to_string(killed.processId());
    const size_t pidAt = leftName.rfind("-" + pid + "-0.tmp");
    ASSERT_NE(pidAt, std::string::npos) << leftName;
    // The same output's pattern for a process that runs (this one), and names not of the pattern.
    const std::string living = leftName.substr(0, pidAt) + "-" + std::to_string(getpid()) + "-0.tmp";
    const std::vector<std::string> others = {living, "kelvane-notes.tmp", leftName + ".keep"};
    for (const std::string& name : others)
        writeFile(out.file(name), "not the capture's to remove");

    ASSERT_EQ(capture({"--size", "64x36", "--fps", "30", "--to", "23", file}).status, 0);

    EXPECT_FALSE(fs::exists(out.file(leftName)));
    for (const std::string& name : others)
        EXPECT_EQ(readFile(out.file(name)), "not the capture's to remove") << name;
    EXPECT_EQ(streamTypes(file), (std::vector<std::string>{"video", "audio"}));
}

TEST(Capture, ProgressOnATerminalIsOneLineRewrittenInPlace)
{
    TempDir out;
    // script(1) gives the capture a terminal and prints what it showed there.
    const std::string shown
        = runCommand("cd " + shellQuoted(DEMO_DIR) + " && script -qec \"env -u DISPLAY " + std::string(CAPTURE_BINARY)
                     + " --size 64x36 --fps 30 --to 46 " + out.file("clip.mp4") + " >/dev/null\" /dev/null");
    EXPECT_NE(shown.find("\r\033[Kframe 60/60"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\nframe "), std::string::npos) << "a progress line was not rewritten in place: " << shown;
    EXPECT_NE(shown.find("\r\nkelvane-capture: " + out.file("clip.mp4") + ": 60 frames"), std::string::npos)
        << "the summary is not on a line of its own: " << shown;
}

TEST(Capture, BadInputIsRefusedOnOneLineWithStatusTwoBeforeAnythingIsMade)
{
    TempDir out;
    const std::string earlier = out.file("earlier.mp4");
    const std::string earlierAvi = out.file("earlier.avi");
    writeFile(earlier, "an earlier video");
    writeFile(earlierAvi, "an earlier avi");
    const std::string earlierFrames = out.file("frames");
    fs::create_directory(earlierFrames);
    writeFile(earlierFrames + "/frame_000000.png", "an earlier capture's frame");
    const std::string blocked = out.file("blocked");
    fs::create_directory(blocked);
    fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = folderContents(out.path());

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus", earlier}, "unknown option '--bogus'"},
        {{"--fps", "abc", earlier}, "--fps: 'abc' is not a whole number"},
        {{"--fps", "0", earlier}, "--fps: '0' is not within"},
        {{"--crf", "1.5", earlier}, "--crf: '1.5' is not a whole number"},
        {{"--size", "320by180", earlier}, "--size: '320by180' is not WIDTHxHEIGHT"},
        {{"--from", "60", "--to", "50", earlier}, "--from 60 is not below --to 50"},
        {{"--from", "50", "--to", "50", earlier}, "--from 50 is not below --to 50"},
        {{"--to", "100000", earlier}, "--to 100000 is past the music's end"},
        {{"--from", "100000", earlier}, "--from 100000 is past the music's end"},
        {{"--size", "321x180", earlier}, "width and height must be even"},
        {{"--size", "320x181", earlier}, "width and height must be even"},
        {{"--size", "16384x16384", earlier}, "as H.264: a frame holds at most 139264 blocks of 16x16 pixels"},
        {{"--size", "16000x16000", "--png", out.file("big")}, "--size 16000x16000: this OpenGL cannot hold"},
        {{"--png", earlierFrames}, "it holds frame_*.png files of an earlier capture"},
        {{out.file("missing/clip.mp4")}, "no such folder"},
        {{earlierAvi}, "unknown video type"},
        {{"--to", "50"}, "no output given"},
        {{"--fps"}, "--fps needs a value"},
        {{earlier, out.file("second.mp4")}, "one output only, not both '" + earlier + "' and '"},
        {{"--png", out.file("frames"), earlier}, "one output only, not both '" + earlier + "' and --png '"},
        {{blocked + "/clip.mp4"}, "cannot write " + blocked + "/clip.mp4"},
    };
    for (const Case& c : cases) {
        if (c.arguments[0].find(blocked) == 0 && geteuid() == 0) {
            std::cout << "not checked as root, who may write anywhere: " << c.arguments[0] << std::endl;
            continue;
        }
        const ProgramRun run = capture(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "said: " << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown << "built shaders before refusing";
        EXPECT_EQ(folderContents(out.path()), before) << shown;
    }
    fs::permissions(blocked, fs::perms::owner_all);
}

// A copy of the program beside resources of the test's own, so a test can
// break them. It runs beside the demo's tracks without demo/'s project file,
// whose paths lead to the shipped resources: the built-in demo reads the
// copy's own.
class CaptureResources : public testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& entry : fs::directory_iterator(DEMO_DIR))
            if (entry.path().extension() == ".track")
                fs::copy_file(entry.path(), tracks.file(entry.path().filename()));
    }

    ProgramRun captureHere(const std::vector<std::string>& arguments)
    {
        return capture(arguments, tracks.path(), own.program());
    }

    ProgramWithOwnResources own{CAPTURE_BINARY};
    TempDir tracks;
    // Kept apart from the tracks, so that counting its contents counts outputs alone.
    TempDir out;
};

TEST_F(CaptureResources, ShaderThatDoesNotBuildEndsWithStatusOneAndTheLogOfItsFileAndLine)
{
    const std::string fragment = own.resource("shader/barfft_frag.glsl");
    std::string text = readFile(fragment);
    const size_t secondLine = text.find('\n') + 1;
    text.insert(secondLine, "this is not glsl;\n");  // now line 2 of that file
    writeFile(fragment, text);
    const std::string file = out.file("broken.mp4");
    writeFile(file, "an earlier video");

    const ProgramRun run = captureHere({"--size", "64x36", "--to", "23", file});
    EXPECT_EQ(run.status, 1) << run.err;
    // The log is a warning, on standard error before the refusal: the
    // capture's standard output holds only its answers.
    EXPECT_NE(run.err.find("In file " + fragment), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0:2("), std::string::npos) << "the error is not mapped to its line: " << run.err;
    EXPECT_LT(run.err.find("In file " + fragment), run.err.find("a shader did not build")) << run.err;
    EXPECT_NE(run.err.find("a shader did not build"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(file), "an earlier video");
    EXPECT_EQ(folderContents(out.path()).size(), 1u);
}

TEST_F(CaptureResources, MissingMusicIsAnErrorUnlessCapturedWithoutSound)
{
    fs::remove(own.resource("music/mirelune.mp3"));
    const std::string file = out.file("silent.mp4");

    ProgramRun run = captureHere({"--size", "64x36", "--to", "23", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read the music"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file));

    run = captureHere({"--size", "64x36", "--no-audio", file});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--to is needed"), std::string::npos) << run.err;

    run = captureHere({"--size", "64x36", "--fps", "30", "--to", "23", "--no-audio", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(streamTypes(file), std::vector<std::string>{"video"});
    EXPECT_EQ(probe(file, "v:0", "stream=nb_read_frames")["nb_read_frames"], "30");
}

TEST(Capture, VersionIsTheProjectsAndHelpNamesEveryOption)
{
    ProgramRun run = capture({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "kelvane-capture " KELVANE_VERSION "\n");
    run = capture({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--fps", "--size", "--from", "--to", "--crf", "--png", "--no-audio", "OUTPUT"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}
