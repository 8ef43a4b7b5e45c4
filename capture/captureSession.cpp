#include "captureSession.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "audioDecoder.h"
#include "audioFormat.h"
#include "frameComposer.h"
#include "eglDevices.h"
#include "frameReader.h"
#include "gpuAllocation.h"
#include "headlessContext.h"
#include "progressLine.h"
#include "quad.h"
#include "spectrumAnalyser.h"
#include "syncReports.h"

namespace {
constexpr std::int64_t AUDIO_RATE = VideoEncoder::AUDIO_RATE;

// A signal handler may portably write little more than this type, and most library calls are off
// limits there, so requestStop() does nothing but set it.
volatile std::sig_atomic_t STOP_REQUESTED = 0;

void requestStop(int)
{
    STOP_REQUESTED = 1;
}

std::string sizeText(std::uint64_t bytes)
{
    char text[32];
    // Decimal units: 1,500,000 bytes read as "1.5 MB", while anything under a million stays in kB.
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
    // A side must fit all three limits. Only the viewport has separate ones for width and height.
    const int maxWidth = std::min({texture, renderbuffer, viewport[0]});
    const int maxHeight = std::min({texture, renderbuffer, viewport[1]});
    const std::string size = "--size " + std::to_string(width) + "x" + std::to_string(height);
    if (width > maxWidth || height > maxHeight)
        return size + ": this OpenGL draws at most " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight);

    const TextureParams& hdr = FrameComposer::HDR_TARGET;
    // A proxy texture allocates nothing; when the driver refuses the size and format, its width
    // reads back as 0.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, static_cast<GLint>(hdr.internalFormat), width, height, 0, hdr.format, hdr.type,
                 nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) {
        // Starting with 8.0 makes the whole product floating point, so large sides cannot overflow
        // an int. 1920x1080 comes to 16.6 MB.
        const double megabytes = 8.0 * width * height / 1e6;  // four half floats a pixel
        char limit[160];
        std::snprintf(limit, sizeof limit,
                      ": this OpenGL cannot hold its %.0f MB floating-point picture in one texture", megabytes);
        return size + limit;
    }
    return "";
}

// An OpenGL context and every program the capture draws with, built once.
struct Drawing {
    explicit Drawing(int device) : context(device) {}
    HeadlessContext context;
    std::unique_ptr<Quad> quad;
    std::unique_ptr<FrameComposer> composer;
};

// The context and the programs at the options' size: status 2 when this
// OpenGL cannot draw that size, 1 when there is no context, when a task
// given a GPU would draw on the CPU, or when a program does not build.
CaptureResult<> setUpDrawing(Drawing& drawing, const CaptureOptions& options, const Project& project,
                             const std::string& resRoot, sync_device* device, const DrawingDevice& on)
{
    if (!drawing.context.ready())
        return captureFailed(STATUS_FAILED, "no OpenGL context: " + drawing.context.ready().error().reason);
    // The CPU draws a frame far slower than a GPU: a task that holds a GPU
    // and still gets a software renderer is on a node whose driver is
    // missing, which whoever runs the job must hear of now, not hours later.
    const std::string renderer = drawing.context.renderer();
    if (!on.gpuGiven.empty() && softwareRenderer(renderer))
        return captureFailed(STATUS_FAILED,
                             "node " + on.node + " gave this task a GPU (" + on.gpuGiven
                                 + ") but it would draw on the software renderer " + renderer
                                 + ": is the GPU's driver installed there?");
    const std::string tooLarge = pictureSizeProblem(options.width, options.height);
    if (!tooLarge.empty())
        return captureFailed(STATUS_BAD_INPUT, tooLarge);
    glViewport(0, 0, options.width, options.height);
    drawing.quad = std::make_unique<Quad>();
    drawing.composer
        = std::make_unique<FrameComposer>(project, resRoot, device, *drawing.quad, options.width, options.height);
    if (!drawing.composer->allBuilt())
        return captureFailed(STATUS_FAILED, "a shader did not build (its log is above)");
    return {};
}
}

Result<FrameRange> frameRangeOf(const CaptureOptions& options, int rowRate, std::int64_t musicFrames)
{
    FrameRange range;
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
            return failed("--from " + std::to_string(options.fromRow) + " is past the music's end: " + musicEnd);
        if (options.toRow && static_cast<std::int64_t>(*options.toRow) * AUDIO_RATE > endTimesRate)
            return failed("--to " + std::to_string(*options.toRow) + " is past the music's end: " + musicEnd);
    } else if (!options.toRow) {
        return failed("--to is needed without the music: there is no end to capture to (or give length_rows in "
                      + std::string(PROJECT_FILE) + ")");
    }
    if (options.toRow) {
        const std::int64_t rows = *options.toRow - options.fromRow;
        range.frames = (rows * options.fps + rowRate - 1) / rowRate;
    } else {
        const std::int64_t samples = musicFrames - range.firstSample;
        range.frames = (samples * options.fps + AUDIO_RATE - 1) / AUDIO_RATE;
    }
    return range;
}

EncoderSettings encoderSettingsOf(const CaptureOptions& options)
{
    // The audio is not set here; render() adds it when it is wanted.
    EncoderSettings settings;
    settings.output = options.output;
    settings.pngFrames = options.pngFrames;
    settings.width = options.width;
    settings.height = options.height;
    settings.fps = options.fps;
    settings.crf = options.crf;
    return settings;
}

CaptureSession::~CaptureSession()
{
    // Still null when prepare() never ran or returned before creating the device.
    if (device)
        sync_destroy_device(device);
}

CaptureResult<> CaptureSession::prepare(const CaptureOptions& options, const std::string& root)
{
    settings = options;
    resRoot = root;
    if (const Result<> writable = VideoEncoder::checkSettings(encoderSettingsOf(options)); !writable)
        return captureFailed(STATUS_BAD_INPUT, writable.error());

    Result<Project> read = loadFolderProject("", resRoot);
    if (!read)
        return captureFailed(STATUS_BAD_INPUT, read.error());
    project = *read;

    const std::string& musicPath = project.music;
    Result<std::vector<std::int16_t>> decoded
        = musicPath.empty() ? failed("") : audioPlayer::decodeFile(musicPath.c_str());
    if (!decoded) {
        const std::string& why = decoded.error().reason;
        if (!options.noAudio)
            return captureFailed(STATUS_FAILED,
                                 musicPath.empty() ? "the project has no music (--no-audio captures without it)"
                                                   : "cannot read the music " + musicPath
                                         + (why.empty() ? "" : ": " + why) + " (--no-audio captures without it)");
        samples.clear();
    } else {
        samples = std::move(*decoded);
    }
    const std::int64_t musicFrames
        = samples.empty() ? -1 : static_cast<std::int64_t>(samples.size() / audioFormat::CHANNELS);
    // A demo without music ends where its project file says it does.
    if (musicFrames < 0 && !settings.toRow && project.lengthRows > 0) {
        if (settings.fromRow >= project.lengthRows)
            return captureFailed(STATUS_BAD_INPUT,
                                 "--from " + std::to_string(settings.fromRow)
                                     + " is past the demo's end: length_rows is " + std::to_string(project.lengthRows));
        settings.toRow = project.lengthRows;
    }
    const Result<FrameRange> range = frameRangeOf(settings, project.rowRate(), musicFrames);
    if (!range)
        return captureFailed(STATUS_BAD_INPUT, range.error());
    frames = *range;

    device = sync_create_device(project.trackFileBase.c_str());
    if (!device)
        return captureFailed(STATUS_FAILED, "cannot create the sync device");
    reportSyncLines(device);
    chooseDrawingDevice();
    return {};
}

void CaptureSession::chooseDrawingDevice()
{
    drawingDevice = {};
    if (settings.device) {
        drawingDevice.device = *settings.device;
        drawingDevice.line = "drawing on EGL device " + std::to_string(*settings.device);
        return;
    }
    const GpuAllocation allocation = gpuAllocationOf([](const char* name) { return std::getenv(name); });
    if (!allocation.given())
        return;
    drawingDevice.node = allocation.node;
    drawingDevice.gpuGiven = allocation.setting();
    const Result<std::vector<EglDevice>> devices = queryEglDevices(false);
    if (!devices) {
        drawingDevice.line = "node " + allocation.node + ", " + allocation.describe() + ": " + devices.error().reason
            + ": drawing on the default display";
        return;
    }
    const DeviceChoice choice = chooseDevice(allocation, *devices);
    drawingDevice.device = choice.device;
    drawingDevice.line = choice.line;
}

CaptureResult<> CaptureSession::checkShaders()
{
    Drawing drawing(drawingDevice.device);
    return setUpDrawing(drawing, settings, project, resRoot, device, drawingDevice);
}

CaptureResult<std::string> CaptureSession::render(const std::string& output, std::int64_t first, std::int64_t end,
                                                  bool withAudio, OnStop onStop)
{
    Drawing drawing(drawingDevice.device);
    const CaptureResult<> ready = setUpDrawing(drawing, settings, project, resRoot, device, drawingDevice);
    if (!ready)
        return failed(ready.error());
    FrameComposer& composer = *drawing.composer;
    FrameReader reader(settings.width, settings.height);

    EncoderSettings encoderSettings = encoderSettingsOf(settings);
    encoderSettings.output = output;
    const std::int64_t musicFrames = static_cast<std::int64_t>(samples.size() / audioFormat::CHANNELS);
    if (withAudio && !settings.pngFrames) {
        const std::int64_t firstSample = std::min(musicFrames, frames.firstSample + first * AUDIO_RATE / frames.fps);
        encoderSettings.audio = std::span<const std::int16_t>(samples).subspan(static_cast<std::size_t>(firstSample)
                                                                               * audioFormat::CHANNELS);
    }
    VideoEncoder encoder;
    if (const Result<> opened = encoder.open(encoderSettings); !opened)
        return captureFailed(STATUS_FAILED, opened.error());

    audioPlayer::SpectrumAnalyser analyser;
    float spectrum[SpectrumBands::SPECTRUM_SIZE] = {};
    auto analyse = [&](std::int64_t frame) {
        if (musicFrames > 0)
            analyser.analyse(samples.data(), musicFrames, std::llround(frames.secondsOf(frame) * AUDIO_RATE), spectrum);
    };
    // The bands carry state from frame to frame; start them where a capture
    // from frame 0 has them, without drawing the frames before.
    for (std::int64_t frame = std::max<std::int64_t>(0, first - SpectrumBands::HISTORY_FRAMES); frame < first;
         ++frame) {
        analyse(frame);
        composer.foldWithoutDrawing(spectrum);
    }

    const float cursor[2] = {0.0f, 0.0f};
    ProgressLine progress(end - first, isatty(STDERR_FILENO) != 0);
    std::int64_t pushed = 0;
    auto encodeOldest = [&]() -> Result<> {
        const std::uint8_t* pixels = reader.oldest();
        const Result<> encoded = pixels ? encoder.push(pixels) : failed("a frame could not be read back");
        reader.release();
        pushed += encoded ? 1 : 0;
        return encoded;
    };
    Result<> ok;
    if (frameWatcher)
        frameWatcher(0, end - first);
    for (std::int64_t frame = first; frame < end && !STOP_REQUESTED && ok; ++frame) {
        const double row = frames.rowOf(frame);
        analyse(frame);
        const FrameInputs inputs{
            row, static_cast<float>(frames.secondsOf(frame)), settings.width, settings.height, cursor, spectrum};
        composer.draw(composer.sceneAt(row), inputs, &reader.target());
        // A software renderer draws only once its commands are flushed, and
        // reading back waits for it: flushed now, the frame draws on the
        // renderer's threads while this one converts the frame before it.
        glFlush();
        if (reader.pending() == 1)
            ok = encodeOldest();
        reader.startRead();
        progress.update(frame - first + 1);
        if (frameWatcher)
            frameWatcher(frame - first + 1, end - first);
    }
    while (ok && reader.pending() > 0)
        ok = encodeOldest();
    progress.end();

    if (!ok) {
        encoder.abandon();
        return captureFailed(STATUS_FAILED, ok.error());
    }
    if (pushed == 0 || (STOP_REQUESTED && onStop == OnStop::DiscardFile)) {
        encoder.abandon();
        return captureFailed(STATUS_INTERRUPTED,
                             pushed == 0 ? "interrupted before the first frame: nothing written"
                                         : "interrupted: nothing written");
    }
    // A capture cut short is no replacement for a complete earlier one.
    if (const Result<> finished = encoder.finish(STOP_REQUESTED ? Placing::KeepExisting : Placing::Replace); !finished)
        return captureFailed(STATUS_FAILED, finished.error());
    const std::string held = heldText(encoder.framesWritten(), settings.fps, encoder.outputBytes());
    if (STOP_REQUESTED && encoder.outputPath() != output)
        return captureFailed(STATUS_INTERRUPTED,
                             "interrupted: " + encoder.outputPath() + " holds " + held + ", and " + output
                                 + " is kept as it was");
    if (STOP_REQUESTED)
        return captureFailed(STATUS_INTERRUPTED, "interrupted: " + output + " holds " + held);
    return output + ": " + held;
}

// Ctrl-C or a polite kill ends the capture after the frame being drawn.
void CaptureSession::catchStopSignals()
{
    // The zeroed flags leave out SA_RESTART, so a blocking call may return early with EINTR when a
    // signal arrives. A second Ctrl-C only sets the flag again.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CaptureSession::stopRequested()
{
    // Once true it stays true for the rest of the process: nothing resets the flag, and a later
    // render() would draw no frame.
    return STOP_REQUESTED != 0;
}
