#include "videoEncoder.h"

#include "audioTrack.h"
#include "frameQueue.h"
#include "outputFile.h"
#include "pngSequence.h"
#include "videoTrack.h"

namespace {

// One capture from open to finish or abandon. A video holds the file and its
// two tracks, a PNG capture only the sequence. The queue comes last, so its
// thread has ended before the tracks it encodes into are closed.
struct Run {
    explicit Run(const EncoderSettings& s) : settings(s) {}

    EncoderSettings settings;
    OutputFile file;
    VideoTrack video;
    AudioTrack audio;
    PngSequence png;
    FrameQueue queue;

    bool withAudio() const { return !settings.pngFrames && !settings.audio.empty(); }

    Result<> open()
    {
        const EncoderSettings& s = settings;
        if (s.pngFrames) {
            Result<> opened = png.open(s);
            return opened ? queue.open(s.width, s.height, PngSequence::PIXELS) : opened;
        }
        Result<> opened = file.create(s.output);
        if (opened) {
            opened = video.open(file, s);
        }
        if (opened) {
            opened = queue.open(s.width, s.height, VideoTrack::PIXELS);
        }
        if (opened && withAudio()) {
            opened = audio.open(file, s.audio);
        }
        return opened ? file.start() : opened;
    }

    // On the encoding thread: one frame, and with a video the music up to
    // its end.
    Result<> encode(AVFrame* frame, std::int64_t index)
    {
        if (settings.pngFrames) {
            return png.write(frame, index);
        }
        Result<> encoded = video.encode(frame, index);
        if (encoded && withAudio()) {
            encoded = audio.follow(index + 1, settings.fps);
        }
        return encoded;
    }

    // Once the queue has drained: the encoders' last packets, the music to
    // the end of the last frame, and the file into place.
    Result<> finishFile(std::int64_t frames, Placing placing)
    {
        Result<> flushed = video.flush();
        if (flushed && withAudio()) {
            flushed = audio.finish(frames, settings.fps);
        }
        return flushed ? file.finish(placing) : flushed;
    }
};

}  // namespace

struct VideoEncoder::Impl {
    std::unique_ptr<Run> run;  // null when not open
    std::int64_t framesDone = 0;  // of the last run, once it has ended
    std::uint64_t outputBytes = 0;
    std::string outputPath;

    // Ends the run, keeping how many frames it encoded.
    void close()
    {
        framesDone = run->queue.encoded();
        run.reset();
    }
};

VideoEncoder::VideoEncoder() : impl(std::make_unique<Impl>()) {}

VideoEncoder::~VideoEncoder()
{
    abandon();
}

Result<> VideoEncoder::checkSettings(const EncoderSettings& settings)
{
    return checkEncoderSettings(settings);
}

Result<> VideoEncoder::open(const EncoderSettings& settings)
{
    Impl& e = *impl;
    if (e.run) {
        return failed("the capture encoder is already open");
    }
    if (Result<> writable = checkSettings(settings); !writable) {
        return writable;
    }
    e.framesDone = 0;
    e.outputBytes = 0;
    e.outputPath.clear();
    auto run = std::make_unique<Run>(settings);
    if (Result<> opened = run->open(); !opened) {
        return opened;
    }
    Run* r = run.get();
    r->queue.start([r](AVFrame* frame, std::int64_t index) { return r->encode(frame, index); });
    e.run = std::move(run);
    return {};
}

Result<> VideoEncoder::push(const std::uint8_t* rgbaBottomUp)
{
    Impl& e = *impl;
    if (!e.run) {
        return failed("the capture encoder is not open");
    }
    return e.run->queue.push(rgbaBottomUp);
}

Result<> VideoEncoder::finish(Placing placing)
{
    Impl& e = *impl;
    if (!e.run) {
        return failed("the capture encoder is not open");
    }
    Run& r = *e.run;
    Result<> finished = r.queue.drain();
    const std::int64_t frames = r.queue.encoded();
    if (finished && frames == 0) {
        finished = failed("cannot write " + r.settings.output + ": no frame was captured");
    }
    if (finished) {
        if (r.settings.pngFrames) {
            e.outputBytes = r.png.bytes();
            e.outputPath = r.settings.output;
        } else {
            finished = r.finishFile(frames, placing);
            e.outputBytes = r.file.bytes();
            e.outputPath = r.file.path();
        }
    }
    e.close();
    return finished;
}

void VideoEncoder::abandon()
{
    Impl& e = *impl;
    if (e.run) {
        e.run->queue.stop();
        e.close();
    }
}

std::int64_t VideoEncoder::framesWritten() const
{
    return impl->run ? impl->run->queue.encoded() : impl->framesDone;
}

std::uint64_t VideoEncoder::outputBytes() const
{
    return impl->outputBytes;
}

const std::string& VideoEncoder::outputPath() const
{
    return impl->outputPath;
}
