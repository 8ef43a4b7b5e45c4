#include "videoEncoder.h"

#include "ffmpegLog.h"
#include "media.h"
#include "process.h"
#include "rawSound.h"
#include "results.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Samples per second for one channel. The sound buffers interleave two channels, so one second
// fills RATE * 2 elements; offsets and lengths below count sample pairs unless multiplied by 2.
constexpr int RATE = VideoEncoder::AUDIO_RATE;

// As the capture's main does: every failure comes back through the encoder,
// and FFmpeg's and x264's own lines would only bury the test's.
class QuietFfmpeg : public ::testing::Environment {
    void SetUp() override { quietFfmpegLog(); }
};
const ::testing::Environment* const QUIET_FFMPEG = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

// Frame i: a gradient that moves with i, and across the top 16 rows (as
// shown) the bits of i as white or black bars 32 pixels wide, so a decoded
// video says which frame each of its pictures is and which way up it is.
// Rows are bottom-up, as OpenGL reads them.
constexpr int BAR_WIDTH = 32;
constexpr int BAR_ROWS = 16;

// Index 5 is binary 101, so pixels 0-31 and 64-95 of the top rows are white and 32-63 are black.
// The width bounds what can be told apart: 320 pixels hold ten bars, enough for 0 to 1023, while
// 64 pixels hold two and repeat after four frames. Widths must not exceed 1024, or the shift would
// reach 32 bits.
std::vector<std::uint8_t> counterFrame(int index, int width, int height)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        // Turns a buffer row into the row a viewer sees: at height 180, buffer row 179 is shown
        // row 0, so the bars go at the end of the buffer.
        const int shownRow = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(row) * width + x) * 4];
            if (shownRow < BAR_ROWS) {
                const int bit = x / BAR_WIDTH;
                const std::uint8_t v = (index >> bit) & 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            } else {
                // The casts wrap modulo 256, so the gradient never saturates: x = 255 in frame 1
                // gives 259, stored as 3. The index terms make neighbouring frames differ below
                // the bars too.
                p[0] = static_cast<std::uint8_t>(x + 4 * index);
                p[1] = static_cast<std::uint8_t>(shownRow * 2);
                p[2] = static_cast<std::uint8_t>(128 + 3 * index);
            }
            p[3] = 255;
        }
    }
    return rgba;
}

// Reads the counter back from one decoded grey picture, top-down.
int readCounter(const std::uint8_t* grey, int width)
{
    int index = 0;
    // Counts only bars that fit completely, so a partial bar at the right edge is never read:
    // width 320 gives bits 0 to 9.
    for (int bit = 0; bit * BAR_WIDTH + BAR_WIDTH <= width; ++bit) {
        // Samples the middle of the bar, 16, 48, 80 and so on, and below the middle row of the
        // band. Lossy coding blurs the edges and shifts black and white a little, hence also the
        // threshold at half grey instead of a test for 255.
        const int x = bit * BAR_WIDTH + BAR_WIDTH / 2;
        if (grey[(BAR_ROWS / 2) * width + x] > 128) {
            index |= 1 << bit;
        }
    }
    return index;
}

// Stereo music of band-limited noise, the channels independent: its
// cross-correlation has one sharp peak, and a swapped channel shows.
std::vector<std::int16_t> noiseMusic(double seconds)
{
    // The cast drops any fraction of a sample before doubling, so the length is always even and
    // both channels end together. Three seconds at 44,100 give 264,600 elements.
    std::vector<std::int16_t> music(static_cast<std::size_t>(seconds * RATE) * 2);
    // One generator per channel, with different fixed seeds: the channels differ from each other,
    // yet each run gets the same music and a failure can be repeated.
    std::uint32_t state[2] = {12345u, 987654321u};
    double low[2][2] = {};
    for (std::size_t i = 0; i < music.size(); ++i) {
        std::uint32_t& s = state[i % 2];
        s = s * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1), which is stretched to [-1, 1). A state of
        // 0x80000000 gives 0.5 and so 0.0.
        const double white = static_cast<double>(s >> 8) / (1 << 24) * 2.0 - 1.0;
        // Two poles near 2 kHz: AAC keeps the waveform of such a signal, where
        // it would model white noise's top octaves as noise of its own.
        double* y = low[i % 2];
        y[0] += 0.25 * (white - y[0]);
        y[1] += 0.25 * (y[0] - y[1]);
        // The filter shrinks the noise far below full scale and the gain lifts it again. The
        // product fits 16 bits only while y[1] stays within about 0.819 either way, so a weaker
        // filter needs a smaller gain.
        music[i] = static_cast<std::int16_t>(y[1] * 40000);
    }
    return music;
}

// ffprobe's answers as "streams.stream.0.codec_name" -> "h264".
std::map<std::string, std::string> probe(const std::string& path)
{
    std::istringstream lines(
        ffprobeOutput("-count_frames -of flat -show_entries "
                      "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,start_time,"
                      "sample_rate,channels "
                      + shellQuoted(path)));
    std::map<std::string, std::string> found;
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            found[line.substr(0, equals)] = value;
        }
    }
    return found;
}

std::string decode(const std::string& path, const std::string& outputOptions)
{
    return ffmpegOutput("-i " + shellQuoted(path) + " " + outputOptions + " -");
}

std::vector<std::int16_t> decodeAudio(const std::string& path)
{
    const std::string bytes = decode(path, "-map 0:a " + rawNativeSoundOptions());
    // Two bytes make one sample, and the channels stay interleaved as findMusic expects. Copying
    // with memcpy avoids reading the string's bytes through a pointer of another type.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Lists one level only, folders as well as files. A set makes comparisons independent of directory
// order, and comparing the whole set exposes leftovers as well as missing files.
std::set<std::string> folderEntries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Where music sample `from` sits in the decoded channel, searched within
// `range` samples around `guess`, by the normalised cross-correlation of one
// second; and that correlation, near 1 when the audio is the music.
struct Match {
    // Counted in sample pairs from the start of the decoded sound, not in vector elements; -1 when
    // no position had a full second left to compare.
    long offset;
    double correlation;
};

// The music must hold at least from + RATE sample pairs, which is not checked here. Decoded sound
// may be shorter: positions without a full second after them are left out.
Match findMusic(const std::vector<std::int16_t>& decoded, const std::vector<std::int16_t>& music, int channel,
                long from, long guess, long range)
{
    const long length = RATE;
    // A correlation lies between -1 and 1, so starting at -2 lets the first position tried replace
    // this placeholder.
    Match best{-1, -2};
    double musicEnergy = 0;
    for (long k = 0; k < length; ++k) {
        const double m = music[(from + k) * 2 + channel];
        musicEnergy += m * m;
    }
    // Clamped at the first sample: a guess of 0 with a range of 2048 searches 0 to 2048.
    for (long offset = std::max(0L, guess - range); offset <= guess + range; ++offset) {
        // Later offsets would run even further past the end, so the search stops here instead of
        // skipping one.
        if (static_cast<std::size_t>((offset + length) * 2) > decoded.size()) {
            break;
        }
        double product = 0;
        double energy = 0;
        for (long k = 0; k < length; ++k) {
            const double d = decoded[(offset + k) * 2 + channel];
            product += d * music[(from + k) * 2 + channel];
            energy += d * d;
        }
        // Dividing by both energies cancels loudness, so only the shape of the wave counts. The
        // tiny term keeps a silent stretch from dividing zero by zero; it scores 0 instead.
        const double correlation = product / std::sqrt(energy * musicEnergy + 1e-9);
        if (correlation > best.correlation) {
            best = {offset, correlation};
        }
    }
    return best;
}

struct Capture {
    // Includes the dot. encode() appends it to the file name as it is, while the suite's name
    // generator skips the first character, since GoogleTest allows no dot in a test name.
    const char* extension;
    int fps;
    int frames;
};

// GoogleTest finds this by argument type and uses it to describe the parameter in test listings
// and failures, instead of dumping the struct's bytes.
void PrintTo(const Capture& c, std::ostream* out)
{
    *out << c.frames << " frames at " << c.fps << " fps into " << c.extension;
}

class EncodedVideo : public ::testing::TestWithParam<Capture> {
protected:
    // Ten counter bars fit across this width, far more than the 45 frames of the longest capture
    // need. Both sides are even, as checkSettings demands for video.
    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 180;

    // Encodes the counter frames over music twice as long as the video, into
    // a file that already holds an earlier capture.
    void encode()
    {
        const Capture& c = GetParam();
        output = folder.file(std::string("capture") + c.extension);
        writeFile(output, "an earlier capture");
        music = noiseMusic(2.0 * c.frames / c.fps);
        EncoderSettings settings;
        settings.output = output;
        settings.width = WIDTH;
        settings.height = HEIGHT;
        settings.fps = c.fps;
        settings.audio = music;
        VideoEncoder encoder;
        ASSERT_TRUE(succeeded(encoder.open(settings)));
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(succeeded(encoder.push(counterFrame(i, WIDTH, HEIGHT).data())));
        }
        ASSERT_TRUE(succeeded(encoder.finish()));
        EXPECT_EQ(encoder.framesWritten(), c.frames);
        EXPECT_EQ(encoder.outputBytes(), fs::file_size(output));
        EXPECT_EQ(folderEntries(folder.path()), std::set<std::string>{fs::path(output).filename().string()});
    }

    // GoogleTest builds a new fixture for each test, so no two encodes share a folder.
    TempDir folder;
    std::string output;
    // Kept after encode() so the decoded sound can be compared with what went in.
    std::vector<std::int16_t> music;
};

TEST_P(EncodedVideo, HoldsOneH264AndOneAacStreamWithEveryFrameInOrder)
{
    ASSERT_NO_FATAL_FAILURE(encode());
    const Capture& c = GetParam();
    auto found = probe(output);
    EXPECT_EQ(found["streams.stream.0.codec_type"], "video");
    EXPECT_EQ(found["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(found["streams.stream.0.pix_fmt"], "yuv420p");
    EXPECT_EQ(found["streams.stream.0.width"], std::to_string(WIDTH));
    EXPECT_EQ(found["streams.stream.0.height"], std::to_string(HEIGHT));
    EXPECT_EQ(found["streams.stream.0.r_frame_rate"], std::to_string(c.fps) + "/1");
    EXPECT_EQ(found["streams.stream.0.nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(found["streams.stream.1.codec_type"], "audio");
    EXPECT_EQ(found["streams.stream.1.codec_name"], "aac");
    EXPECT_EQ(found["streams.stream.1.sample_rate"], std::to_string(audioFormat::SAMPLE_RATE));
    EXPECT_EQ(found["streams.stream.1.channels"], "2");
    EXPECT_EQ(found.count("streams.stream.2.codec_type"), 0u);

    // Decoded top-down, every picture shows its own counter: none lost,
    // repeated or reordered, and none upside down.
    const std::string grey = decode(output, "-map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray");
    const std::size_t pictureBytes = static_cast<std::size_t>(WIDTH) * HEIGHT;
    // Grey pictures take one byte per pixel, 57,600 here, so the size gives the picture count.
    // Passthrough stops ffmpeg from repeating or dropping pictures to hold a steady rate, which
    // would hide the encoder's own mistakes. The check must be fatal, as the loop below would read
    // past a short string.
    ASSERT_EQ(grey.size(), pictureBytes * c.frames);
    for (int i = 0; i < c.frames; ++i) {
        EXPECT_EQ(readCounter(reinterpret_cast<const std::uint8_t*>(grey.data()) + i * pictureBytes, WIDTH), i);
    }

    if (std::string(c.extension) == ".mp4") {
        // Fast start: the index box comes before the media data.
        const std::string bytes = readFile(output);
        std::vector<std::string> boxes;
        // Walks the top-level boxes: four bytes of big-endian size, which counts the header
        // itself, then four of type. A size of 00 00 00 20 moves on by 32 bytes.
        for (std::size_t at = 0; at + 8 <= bytes.size();) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            const std::size_t size = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            boxes.push_back(bytes.substr(at + 4, 4));
            // Sizes below 8 cannot be stepped over as they stand, and 0 would loop forever. The
            // box's name is already recorded, so the order check still sees it.
            if (size < 8) {
                break;
            }
            at += size;
        }
        auto index = [&](const char* name) { return std::find(boxes.begin(), boxes.end(), name) - boxes.begin(); };
        // A missing box gets the index boxes.size(). The second check proves that mdat is there,
        // and with moov before it, moov must be there too.
        EXPECT_LT(index("moov"), index("mdat"));
        EXPECT_LT(index("mdat"), static_cast<long>(boxes.size()));
    }
}

// The music's first sample plays at the first frame's instant: wherever the
// container puts the encoder's priming, the decoded audio, placed on the
// timeline by its start time, holds music sample k at frame 0's time plus
// k / 44,100 s, within 1 ms. And it ends with the last frame, within a frame.
TEST_P(EncodedVideo, AudioStartsAndEndsWithTheVideo)
{
    ASSERT_NO_FATAL_FAILURE(encode());
    const Capture& c = GetParam();
    auto found = probe(output);
    const double videoStart = std::stod(found["streams.stream.0.start_time"]);
    const double audioStart = std::stod(found["streams.stream.1.start_time"]);
    const std::vector<std::int16_t> decoded = decodeAudio(output);
    // findMusic compares a full second, so anything shorter could not match at all.
    ASSERT_GT(decoded.size(), static_cast<std::size_t>(RATE) * 2);

    // Where music sample 0 must be in the decoded samples.
    const double zero = (videoStart - audioStart) * RATE;
    // Looking again a quarter of a second in shows that the offset holds and not just the opening.
    // Each channel is matched against its own music, so swapped channels correlate poorly.
    for (long from : {0L, RATE / 4L}) {
        for (int channel : {0, 1}) {
            const Match match = findMusic(decoded, music, channel, from, std::lround(zero + from), 2048);
            // AAC is lossy, so the match is close but not exact. The offset may then be out by
            // 44.1 samples, which is 1 ms.
            EXPECT_GT(match.correlation, 0.9) << "channel " << channel;
            EXPECT_NEAR(match.offset - from, zero, RATE / 1000.0)
                << "channel " << channel << ", video starts at " << videoStart << " s, audio at " << audioStart << " s";
        }
    }

    const double videoEnd = videoStart + static_cast<double>(c.frames) / c.fps;
    const double audioEnd = audioStart + static_cast<double>(decoded.size() / 2) / RATE;
    // The tolerance leaves room for whole AAC frames: 1024 samples last about 23 ms, less than one
    // picture at 30 or 24 fps.
    EXPECT_NEAR(audioEnd, videoEnd, 1.0 / c.fps);
}

// Without music the file holds the video alone.
TEST(SilentVideo, HoldsOnlyTheVideoStream)
{
    TempDir folder;
    EncoderSettings settings;
    settings.output = folder.file("silent.mkv");
    settings.width = 64;
    settings.height = 36;
    settings.fps = 25;
    VideoEncoder encoder;
    ASSERT_TRUE(succeeded(encoder.open(settings)));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(succeeded(encoder.push(counterFrame(i, 64, 36).data())));
    }
    ASSERT_TRUE(succeeded(encoder.finish()));
    auto found = probe(settings.output);
    EXPECT_EQ(found["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(found["streams.stream.0.nb_read_frames"], "10");
    EXPECT_EQ(found.count("streams.stream.1.codec_type"), 0u);
}

// 24 frames a second do not divide 44,100 samples evenly.
INSTANTIATE_TEST_SUITE_P(Containers, EncodedVideo, ::testing::Values(Capture{".mp4", 30, 45}, Capture{".mkv", 24, 40}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

// PNG frames are lossless: each file decodes to its frame's RGB, top-down,
// whatever the size (odd sides are fine here) and alpha. The folder is made.
TEST(PngFrames, HoldEachFrameExactly)
{
    constexpr int WIDTH = 37;
    constexpr int HEIGHT = 21;
    constexpr int FRAMES = 5;
    TempDir folder;
    EncoderSettings settings;
    settings.output = folder.file("frames");
    settings.pngFrames = true;
    settings.width = WIDTH;
    settings.height = HEIGHT;
    const std::vector<std::int16_t> music = noiseMusic(1.0);
    settings.audio = music;  // ignored: frames carry no sound

    std::vector<std::vector<std::uint8_t>> frames;
    std::uint32_t state = 7;
    for (int i = 0; i < FRAMES; ++i) {
        std::vector<std::uint8_t> rgba(WIDTH * HEIGHT * 4);
        for (auto& byte : rgba) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        frames.push_back(rgba);
    }
    VideoEncoder encoder;
    ASSERT_TRUE(succeeded(encoder.open(settings)));
    for (const auto& frame : frames) {
        ASSERT_TRUE(succeeded(encoder.push(frame.data())));
    }
    ASSERT_TRUE(succeeded(encoder.finish()));

    std::set<std::string> expected;
    std::uint64_t bytes = 0;
    for (int i = 0; i < FRAMES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        expected.insert(name);
        const std::string path = settings.output + "/" + name;
        bytes += fs::file_size(path);
        const std::string rgb = decode(path, "-f rawvideo -pix_fmt rgb24");
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(WIDTH * HEIGHT * 3)) << name;
        int differing = 0;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                const std::uint8_t* in = &frames[i][((HEIGHT - 1 - y) * WIDTH + x) * 4];
                const auto* out = reinterpret_cast<const std::uint8_t*>(&rgb[(y * WIDTH + x) * 3]);
                differing += std::memcmp(in, out, 3) != 0;
            }
        }
        EXPECT_EQ(differing, 0) << name;
    }
    EXPECT_EQ(folderEntries(settings.output), expected);
    EXPECT_EQ(encoder.framesWritten(), FRAMES);
    EXPECT_EQ(encoder.outputBytes(), bytes);
}

// Every way an encode can end without a complete new file leaves the earlier
// file of that name as it was, and no temporary file beside it.
struct Ending {
    const char* name;
    // Called with an encoder that has opened successfully and one valid frame; whatever it leaves
    // undone falls to the encoder's destructor.
    std::function<void(VideoEncoder&, const std::uint8_t* frame)> run;
};

class UnfinishedEncode : public ::testing::TestWithParam<Ending> {};

void PrintTo(const Ending& e, std::ostream* out)
{
    *out << e.name;
}

TEST_P(UnfinishedEncode, KeepsTheEarlierFileAndNoTemporary)
{
    TempDir folder;
    const std::string output = folder.file("demo.mp4");
    writeFile(output, "an earlier capture");
    const std::vector<std::int16_t> music = noiseMusic(1.0);
    EncoderSettings settings;
    settings.output = output;
    settings.width = 64;
    settings.height = 36;
    settings.audio = music;
    const std::vector<std::uint8_t> frame = counterFrame(1, 64, 36);
    {
        VideoEncoder encoder;
        ASSERT_TRUE(succeeded(encoder.open(settings)));
        GetParam().run(encoder, frame.data());
    }
    EXPECT_EQ(readFile(output), "an earlier capture");
    EXPECT_EQ(folderEntries(folder.path()), std::set<std::string>{"demo.mp4"});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UnfinishedEncode,
    ::testing::Values(Ending{"Abandoned",
                             [](VideoEncoder& encoder, const std::uint8_t* frame) {
                                 for (int i = 0; i < 10; ++i) {
                                     ASSERT_TRUE(succeeded(encoder.push(frame)));
                                 }
                                 encoder.abandon();
                             }},
                      Ending{"DestroyedUnfinished",
                             [](VideoEncoder& encoder, const std::uint8_t* frame) {
                                 ASSERT_TRUE(succeeded(encoder.push(frame)));
                             }},
                      Ending{"FinishedWithoutFrames",
                             [](VideoEncoder& encoder, const std::uint8_t*) {
                                 const Result<> finished = encoder.finish();
                                 ASSERT_FALSE(finished);
                                 EXPECT_NE(finished.error().reason.find("no frame"), std::string::npos)
                                     << finished.error().reason;
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails part-way (here the file-size limit, as a full disk
// would) fails the encode, reports the file and the reason, and still leaves
// the earlier file and no temporary. Run in a child: the limit is per process.
TEST(FailedEncode, KeepsTheEarlierFileAndNoTemporary)
{
    TempDir folder;
    const std::string output = folder.file("demo.mkv");
    writeFile(output, "an earlier capture");
    int reasonPipe[2];
    ASSERT_EQ(pipe(reasonPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(reasonPipe[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        EncoderSettings settings;
        settings.output = output;
        settings.width = 320;
        settings.height = 180;
        settings.crf = 0;
        VideoEncoder encoder;
        std::string reason = "open failed: ";
        if (const Result<> opened = encoder.open(settings); opened) {
            // Noise does not compress: a few frames pass the limit.
            std::vector<std::uint8_t> frame(320 * 180 * 4);
            std::uint32_t state = 1;
            Result<> pushed;
            for (int i = 0; i < 60 && pushed; ++i) {
                for (auto& byte : frame) {
                    state = state * 1664525u + 1013904223u;
                    byte = static_cast<std::uint8_t>(state >> 24);
                }
                pushed = encoder.push(frame.data());
            }
            const Result<> finished = encoder.finish();
            reason = finished ? "finished" : finished.error().reason;
        } else {
            reason += opened.error().reason;
        }
        (void)!write(reasonPipe[1], reason.data(), reason.size());
        _exit(0);
    }
    close(reasonPipe[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = read(reasonPipe[0], buffer, sizeof buffer)) > 0;) {
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    close(reasonPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(reason, "cannot write " + output + ": File too large");
    EXPECT_EQ(readFile(output), "an earlier capture");
    EXPECT_EQ(folderEntries(folder.path()), std::set<std::string>{"demo.mkv"});
}

// What checkSettings refuses, said in one line, before anything exists on disk.
struct SettingsCase {
    const char* name;
    // Receives valid video settings and alters only what its case is about; the folder lets it
    // build paths inside the test's own directory.
    std::function<void(EncoderSettings&, const TempDir&)> change;
    const char* problem;  // "" for settings that can be written
};

class CheckSettings : public ::testing::TestWithParam<SettingsCase> {};

void PrintTo(const SettingsCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(CheckSettings, SaysWhyAndCreatesNothing)
{
    TempDir folder;
    writeFile(folder.file("plain"), "");
    fs::create_directory(folder.file("sub.mp4"));
    EncoderSettings settings;
    settings.output = folder.file("out.mp4");
    settings.width = 640;
    settings.height = 360;
    GetParam().change(settings, folder);
    const std::string problem = failureTextOf(VideoEncoder::checkSettings(settings));
    const std::string expected = GetParam().problem;
    if (expected.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(expected), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        // Refused at open too, with the same words.
        VideoEncoder encoder;
        EXPECT_EQ(failureTextOf(encoder.open(settings)), problem);
    }
    EXPECT_EQ(folderEntries(folder.path()), (std::set<std::string>{"plain", "sub.mp4"}));
}

using S = EncoderSettings;
// Several cases come in pairs that show the mode decides: width 641 is fine for PNG frames but
// refused for video, and sub.mp4 is a good PNG folder but not a video file. Quality 52 is one past
// x264's usual top of 51.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSettings,
    ::testing::Values(
        SettingsCase{"Mp4", [](S&, const TempDir&) {}, ""},
        SettingsCase{"UpperCaseMkv", [](S& s, const TempDir& d) { s.output = d.file("OUT.MKV"); }, ""},
        SettingsCase{"PngIntoNewFolder",
                     [](S& s, const TempDir& d) {
                         s.output = d.file("frames");
                         s.pngFrames = true;
                         s.width = 641;
                     },
                     ""},
        SettingsCase{"PngIntoFolderThere",
                     [](S& s, const TempDir& d) {
                         s.output = d.file("sub.mp4");
                         s.pngFrames = true;
                     },
                     ""},
        SettingsCase{"UnknownExtension", [](S& s, const TempDir& d) { s.output = d.file("out.avi"); },
                     "unknown video type \".avi\""},
        SettingsCase{"NoExtension", [](S& s, const TempDir& d) { s.output = d.file("out"); }, "unknown video type"},
        SettingsCase{"MissingFolder", [](S& s, const TempDir& d) { s.output = d.file("gone/out.mp4"); },
                     "no such folder"},
        SettingsCase{"FolderIsAFile", [](S& s, const TempDir& d) { s.output = d.file("plain/out.mp4"); },
                     "is not a folder"},
        SettingsCase{"OutputIsAFolder", [](S& s, const TempDir& d) { s.output = d.file("sub.mp4"); }, "it is a folder"},
        SettingsCase{"OddWidth", [](S& s, const TempDir&) { s.width = 641; }, "must be even"},
        SettingsCase{"OddHeight", [](S& s, const TempDir&) { s.height = 361; }, "must be even"},
        SettingsCase{"ZeroSize", [](S& s, const TempDir&) { s.width = 0; }, "each side must be"},
        SettingsCase{"ZeroFps", [](S& s, const TempDir&) { s.fps = 0; }, "frames a second"},
        SettingsCase{"CrfTooHigh", [](S& s, const TempDir&) { s.crf = 52; }, "quality 52"},
        SettingsCase{"PngIntoAFile",
                     [](S& s, const TempDir& d) {
                         s.output = d.file("plain");
                         s.pngFrames = true;
                     },
                     "not a folder"},
        SettingsCase{"PngParentMissing",
                     [](S& s, const TempDir& d) {
                         // Only the last folder of a PNG path may be new; its parent has to exist
                         // already.
                         s.output = d.file("gone/frames");
                         s.pngFrames = true;
                     },
                     "no such folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// Write permission only means something when not running as root.
TEST(CheckSettingsPermissions, RefusesAFolderItCannotWrite)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    TempDir folder;
    fs::create_directory(folder.file("locked"));
    fs::permissions(folder.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EncoderSettings settings;
    settings.output = folder.file("locked/out.mp4");
    EXPECT_EQ(failureTextOf(VideoEncoder::checkSettings(settings)),
              "cannot write " + settings.output + ": Permission denied");
}

}  // namespace
