// kelvane-capture: renders the demo offline to a video file with its music,
// frame by frame at a fixed rate however long each frame takes to draw, with
// no display. Run in the demo's folder, like the runner: its kelvane.toml (or
// the shipped demo where there is none) and its .track files.
//
// Frame i shows music time t = from / rate + i / fps, at the project's rate of
// whole rows a second: its tracks are read at row t × rate, its spectrum is the music's at t (the live spectrum's
// analysis on the decoded samples), its uTime is t. Nothing depends on the
// wall clock, so two captures of one range are identical.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "audioDecoder.h"
#include "captureOptions.h"
#include "frameComposer.h"
#include "frameReader.h"
#include "headlessContext.h"
#include "progressLine.h"
#include "quad.h"
#include "project.h"
#include "spectrumAnalyser.h"
#include "sync.h"
#include "videoEncoder.h"

namespace {
const std::string RES_ROOT = KELVANE_RES_ROOT;
constexpr std::int64_t AUDIO_RATE = VideoEncoder::AUDIO_RATE;

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_BAD_INPUT = 2;
constexpr int STATUS_INTERRUPTED = 130;  // as a shell reports a process ended by SIGINT

volatile std::sig_atomic_t STOP_REQUESTED = 0;

void requestStop(int)
{
    STOP_REQUESTED = 1;
}

// Ctrl-C or a polite kill ends the capture after the frame being drawn; the
// file is then finished with the frames done so far.
void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int report(int status, const std::string& message)
{
    std::fprintf(stderr, "kelvane-capture: %s\n", message.c_str());
    std::fflush(stderr);
    return status;
}

// Which frames are drawn, and when each one is in the music.
struct FrameRange {
    int rowRate = 1;  // whole rows a second, as the runner's clock counts
    int fromRow = 0;
    int fps = 60;
    std::int64_t frames = 0;
    std::int64_t firstSample = 0;  // the music's stereo frame at the first video frame

    double rowOf(std::int64_t frame) const
    {
        return fromRow + static_cast<double>(frame) * rowRate / fps;
    }
    double secondsOf(std::int64_t frame) const
    {
        return static_cast<double>(fromRow) / rowRate + static_cast<double>(frame) / fps;
    }
};

// "" and the range, or why the rows do not fit the music. musicFrames < 0:
// there is no music, and so no end but --to.
std::string frameRangeOf(const CaptureOptions& options, int rowRate, std::int64_t musicFrames, FrameRange& range)
{
    range.rowRate = rowRate;
    range.fromRow = options.fromRow;
    range.fps = options.fps;
    // The sample nearest the first frame's instant: within half a sample (11 µs).
    range.firstSample = (static_cast<std::int64_t>(options.fromRow) * AUDIO_RATE + rowRate / 2) / rowRate;
    if (musicFrames >= 0) {
        // The music ends at row musicFrames × rowRate / AUDIO_RATE, a fraction.
        const std::int64_t endTimesRate = musicFrames * rowRate;
        const std::string musicEnd = "the music ends at row " + std::to_string(endTimesRate / AUDIO_RATE);
        if (static_cast<std::int64_t>(options.fromRow) * AUDIO_RATE >= endTimesRate)
            return "--from " + std::to_string(options.fromRow) + " is past the music's end: " + musicEnd;
        if (options.toRow && static_cast<std::int64_t>(*options.toRow) * AUDIO_RATE > endTimesRate)
            return "--to " + std::to_string(*options.toRow) + " is past the music's end: " + musicEnd;
    } else if (!options.toRow) {
        return "--to is needed without the music: there is no end to capture to";
    }
    if (options.toRow) {
        const std::int64_t rows = *options.toRow - options.fromRow;
        range.frames = (rows * options.fps + rowRate - 1) / rowRate;
    } else {
        const std::int64_t samples = musicFrames - range.firstSample;
        range.frames = (samples * options.fps + AUDIO_RATE - 1) / AUDIO_RATE;
    }
    return "";
}

std::string sizeText(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    return text;
}

std::string heldText(std::int64_t frames, int fps, std::uint64_t bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld frames, %.2f s, ", static_cast<long long>(frames),
                  static_cast<double>(frames) / fps);
    return text + sizeText(bytes);
}

EncoderSettings encoderSettingsOf(const CaptureOptions& options)
{
    EncoderSettings settings;
    settings.output = options.output;
    settings.pngFrames = options.pngFrames;
    settings.width = options.width;
    settings.height = options.height;
    settings.fps = options.fps;
    settings.crf = options.crf;
    return settings;
}

// Everything a capture holds while it draws.
struct Capture {
    CaptureOptions options;
    Project project;
    FrameRange range;
    std::vector<std::int16_t> music;  // decoded, interleaved stereo; empty without a music file
    sync_device* device = nullptr;
};

// Draws every frame, in order, until a stop is requested, and hands each to
// the encoder; pushed counts them. False when the encoder failed.
bool drawFrames(Capture& capture, FrameComposer& composer, FrameReader& reader, VideoEncoder& encoder,
                std::int64_t& pushed)
{
    const int width = capture.options.width;
    const int height = capture.options.height;
    const std::int64_t musicFrames = static_cast<std::int64_t>(capture.music.size() / 2);
    audioPlayer::SpectrumAnalyser analyser;
    float spectrum[SpectrumBands::SPECTRUM_SIZE] = {};
    const float cursor[2] = {0.0f, 0.0f};
    ProgressLine progress(capture.range.frames, isatty(STDERR_FILENO) != 0);

    auto encodeOldest = [&]() {
        const std::uint8_t* pixels = reader.oldest();
        const bool ok = pixels && encoder.push(pixels);
        reader.release();
        pushed += ok ? 1 : 0;
        return ok;
    };

    bool ok = true;
    for (std::int64_t frame = 0; frame < capture.range.frames && !STOP_REQUESTED && ok; ++frame) {
        const double row = capture.range.rowOf(frame);
        const double seconds = capture.range.secondsOf(frame);
        if (musicFrames > 0)
            analyser.analyse(capture.music.data(), musicFrames, std::llround(seconds * AUDIO_RATE), spectrum);
        const FrameInputs inputs{row, static_cast<float>(seconds), width, height, cursor, spectrum};
        composer.draw(composer.sceneAt(row), inputs, &reader.target());
        // A software renderer draws only once its commands are flushed, and
        // reading back waits for it: flushed now, the frame draws on the
        // renderer's threads while this one converts the frame before it.
        glFlush();
        if (reader.pending() == 1)
            ok = encodeOldest();
        reader.startRead();
        progress.update(frame + 1);
    }
    while (ok && reader.pending() > 0)
        ok = encodeOldest();
    progress.end();
    return ok;
}

// "" when the context can draw a picture of this size, else why not, with the
// limit. The sides are bound by the largest texture, renderbuffer and
// viewport; a software renderer also refuses a texture beyond a size in bytes,
// which a proxy of the HDR target shows before anything is allocated. Without
// this check the target's allocation fails and every frame comes out black.
std::string pictureSizeProblem(int width, int height)
{
    GLint texture = 0;
    GLint renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const int maxWidth = std::min({texture, renderbuffer, viewport[0]});
    const int maxHeight = std::min({texture, renderbuffer, viewport[1]});
    const std::string size = "--size " + std::to_string(width) + "x" + std::to_string(height);
    if (width > maxWidth || height > maxHeight)
        return size + ": this OpenGL draws at most " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight);

    const TextureParams& hdr = FrameComposer::HDR_TARGET;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, static_cast<GLint>(hdr.internalFormat), width, height, 0, hdr.format,
                 hdr.type, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) {
        const double megabytes = 8.0 * width * height / 1e6;  // four half floats a pixel
        char limit[160];
        std::snprintf(limit, sizeof limit, ": this OpenGL cannot hold its %.0f MB floating-point picture in one texture",
                      megabytes);
        return size + limit;
    }
    return "";
}

int run(Capture& capture)
{
    const CaptureOptions& options = capture.options;
    HeadlessContext context;
    if (!context.ok())
        return report(STATUS_FAILED, "no OpenGL context: " + context.error());
    const std::string tooLarge = pictureSizeProblem(options.width, options.height);
    if (!tooLarge.empty())
        return report(STATUS_BAD_INPUT, tooLarge);
    glViewport(0, 0, options.width, options.height);

    Quad quad;
    FrameComposer composer(capture.project, RES_ROOT, capture.device, quad, options.width, options.height);
    if (!composer.allBuilt())
        return report(STATUS_FAILED, "a shader did not build (its log is above)");
    FrameReader reader(options.width, options.height);

    EncoderSettings settings = encoderSettingsOf(options);
    if (!options.noAudio && !options.pngFrames)
        settings.audio = std::span<const std::int16_t>(capture.music).subspan(
            static_cast<std::size_t>(capture.range.firstSample) * 2);
    VideoEncoder encoder;
    if (!encoder.open(settings))
        return report(STATUS_FAILED, encoder.error());

    catchStopSignals();
    std::int64_t pushed = 0;
    if (!drawFrames(capture, composer, reader, encoder, pushed)) {
        const std::string reason = encoder.error();
        encoder.abandon();
        return report(STATUS_FAILED, reason.empty() ? "a frame could not be read back" : reason);
    }
    if (pushed == 0) {
        encoder.abandon();
        return report(STATUS_INTERRUPTED, "interrupted before the first frame: nothing written");
    }
    // A capture cut short is no replacement for a complete earlier one.
    if (!encoder.finish(STOP_REQUESTED ? Placing::KeepExisting : Placing::Replace))
        return report(STATUS_FAILED, encoder.error());

    const std::string held = heldText(encoder.framesWritten(), options.fps, encoder.outputBytes());
    if (STOP_REQUESTED && encoder.outputPath() != options.output)
        return report(STATUS_INTERRUPTED, "interrupted: " + encoder.outputPath() + " holds " + held + ", and " +
                                              options.output + " is kept as it was");
    if (STOP_REQUESTED)
        return report(STATUS_INTERRUPTED, "interrupted: " + options.output + " holds " + held);
    report(0, options.output + ": " + held);
    return 0;
}
}

int main(int argc, char** argv)
{
    Capture capture;
    CaptureOptions& options = capture.options;
    const std::string problem = CaptureOptions::parse(argc, argv, options);
    if (!problem.empty())
        return report(STATUS_BAD_INPUT, problem);
    if (options.action == CaptureOptions::Action::Help) {
        std::printf("kelvane-capture: renders a Kelvane demo offline to a video\n%s\n", CAPTURE_USAGE);
        return 0;
    }
    if (options.action == CaptureOptions::Action::Version) {
        std::printf("kelvane-capture %s\n", KELVANE_VERSION);
        return 0;
    }

    const std::string refused = VideoEncoder::checkSettings(encoderSettingsOf(options));
    if (!refused.empty())
        return report(STATUS_BAD_INPUT, refused);

    const std::string badProject = loadFolderProject("", RES_ROOT, capture.project);
    if (!badProject.empty())
        return report(STATUS_BAD_INPUT, badProject);

    const std::string& musicPath = capture.project.music;
    if (musicPath.empty() || !audioPlayer::decodeFile(musicPath.c_str(), capture.music)) {
        if (!options.noAudio)
            return report(STATUS_FAILED, musicPath.empty()
                                             ? "the project has no music (--no-audio captures without it)"
                                             : "cannot read the music " + musicPath + " (--no-audio captures without it)");
        capture.music.clear();
    }
    const std::int64_t musicFrames = capture.music.empty() ? -1 : static_cast<std::int64_t>(capture.music.size() / 2);
    const std::string outOfRange = frameRangeOf(options, capture.project.rowRate(), musicFrames, capture.range);
    if (!outOfRange.empty())
        return report(STATUS_BAD_INPUT, outOfRange);

    // The tracks come from the .track files here; the capture never dials an
    // editor and never writes the files.
    capture.device = sync_create_device(capture.project.trackFileBase.c_str());
    if (!capture.device)
        return report(STATUS_FAILED, "cannot create the sync device");
    const int status = run(capture);
    sync_destroy_device(capture.device);
    return status;
}
