#include "videoEncoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace {

// H.264 levels stop well below this; it keeps width × height × 4 far from overflow.
constexpr int MAX_SIDE = 16384;
constexpr int MAX_FPS = 1000;
constexpr int MAX_CRF = 51;

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

// The folder a new entry at path goes into; "." for a bare name.
fs::path parentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// "" when entries can be created in folder, else why not.
std::string folderProblem(const fs::path& folder) {
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        return "no such folder " + folder.string();
    }
    if (!fs::is_directory(status)) {
        return folder.string() + " is not a folder";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return "";
}


// The encoder's time only hides behind the drawing when a core is free for
// it; a software renderer takes them all, so every millisecond of encoding
// lengthens every frame. "veryfast" encodes 2.6 times faster than "medium"
// for files about 13% larger at equal quality, which keeps the encoding to
// about an eighth of the drawing time at 640x360.
constexpr const char* X264_PRESET = "veryfast";
constexpr int X264_LOOKAHEAD = 5;  // frames; see openCodecs
// Clean for music at 44,100 Hz stereo, small beside the video.
constexpr std::int64_t AUDIO_BIT_RATE = 192000;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The audio that belongs with the first `frames` frames, in stereo frames:
// exact, so no rounding drifts over a long capture.
std::int64_t audioEnd(std::int64_t frames, int fps) {
    return frames * VideoEncoder::AUDIO_RATE / fps;
}

std::string temporaryName(const fs::path& path) {
    return path.string() + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
}

}  // namespace

struct VideoEncoder::Impl {
    EncoderSettings settings;
    std::string error;
    bool isOpen = false;
    // The video being written beside the output; "" once renamed or removed.
    std::string tempPath;

    AVFormatContext* format = nullptr;  // null for PNG frames
    AVCodecContext* video = nullptr;    // libx264, or the PNG encoder
    AVStream* videoStream = nullptr;
    AVCodecContext* sound = nullptr;  // null without audio
    AVStream* soundStream = nullptr;
    SwsContext* scaler = nullptr;  // the capture's thread only
    SwrContext* resampler = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t soundSent = 0;   // stereo frames handed to the AAC encoder
    std::int64_t soundTotal = 0;  // stereo frames of music there are
    std::uint64_t pngBytes = 0;

    // The queue: QUEUE_FRAMES frames already in the encoder's pixel format
    // (a third of RGBA's size for yuv420p, and the conversion off the
    // encoding thread, which is the slower one). The capture's thread fills
    // slot (first + count) % QUEUE_FRAMES; the encoding thread reads slot
    // first and frees it only once encoded, so neither touches a slot the
    // other is using and both work unlocked.
    std::array<AVFrame*, QUEUE_FRAMES> slots{};
    std::mutex lock;
    std::condition_variable filled;   // a frame waits, or the thread is told to end
    std::condition_variable emptied;  // a slot is free, or the thread failed
    int first = 0;
    int count = 0;
    bool draining = false;  // end once the queue is empty
    bool stopping = false;  // end now, dropping what is queued
    bool failed = false;
    std::string threadError;
    std::thread worker;

    std::atomic<std::int64_t> framesEncoded{0};
    std::uint64_t outputBytes = 0;

    ~Impl() { release(); }

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    bool openCodecs();
    bool openVideoFile();
    bool addAudio();
    void encodeLoop();
    std::string encodeFrame(AVFrame* frame, std::int64_t index);
    std::string writePackets(AVCodecContext* codec, AVStream* stream);
    std::string sendAudio(std::int64_t upTo, bool last);
    std::string writePng(std::int64_t index);
    std::string finishVideoFile();
    void stopWorker(bool drain);
    void release();
    void removeTemp();
};

// Frames go into the encoder as yuv420p (H.264) or RGB24 (PNG), converted
// from OpenGL's bottom-up RGBA by libswscale.
bool VideoEncoder::Impl::openCodecs() {
    const EncoderSettings& s = settings;
    const AVCodec* codec = s.pngFrames ? avcodec_find_encoder(AV_CODEC_ID_PNG)
                                       : avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return fail(s.pngFrames ? "cannot write PNG frames: FFmpeg has no PNG encoder"
                                : "cannot encode H.264: FFmpeg has no libx264");
    }
    video = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    if (!video || !packet) {
        return fail("out of memory opening the video encoder");
    }
    AVPixelFormat pixels = s.pngFrames ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    video->width = s.width;
    video->height = s.height;
    video->time_base = AVRational{1, s.fps};
    video->framerate = AVRational{s.fps, 1};
    video->pix_fmt = pixels;
    if (!s.pngFrames) {
        // The demo draws sRGB, whose primaries are BT.709's; say so, so players
        // do not guess BT.601 for small sizes.
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        // x264 holds every frame of its look-ahead and one more per frame
        // thread, 7 to 10 MB each at 1080p: its defaults (40 frames, 1.5
        // threads a core) took 400 MB and more on more cores. Slice threads
        // share one frame, and a 5-frame look-ahead costs about 1% in size at
        // equal quality against 40 (measured), so a 1080p capture needs
        // about 150 MB whatever the machine.
        video->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        video->thread_type = FF_THREAD_SLICE;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        av_opt_set(video->priv_data, "preset", X264_PRESET, 0);
        av_opt_set(video->priv_data, "crf", std::to_string(s.crf).c_str(), 0);
        av_opt_set_int(video->priv_data, "rc-lookahead", X264_LOOKAHEAD, 0);
    }
    int result = avcodec_open2(video, codec, nullptr);
    if (result < 0) {
        return fail("cannot open the " + std::string(codec->name) + " encoder: " + avError(result));
    }

    for (AVFrame*& slot : slots) {
        slot = av_frame_alloc();
        if (!slot) {
            return fail("out of memory allocating the frame queue");
        }
        slot->format = pixels;
        slot->width = s.width;
        slot->height = s.height;
        result = av_frame_get_buffer(slot, 0);
        if (result < 0) {
            return fail("cannot allocate the frame queue: " + avError(result));
        }
    }
    scaler = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height, pixels,
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
        return fail("cannot convert RGBA frames to " + std::string(av_get_pix_fmt_name(pixels)));
    }
    if (!s.pngFrames) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        videoStream = avformat_new_stream(format, nullptr);
        if (!videoStream) {
            return fail("out of memory opening the video stream");
        }
        avcodec_parameters_from_context(videoStream->codecpar, video);
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = video->framerate;
    }
    return true;
}

// AAC at 44,100 Hz stereo. The encoder primes itself (its initial padding),
// so its packets start that far before zero; the muxer places them (see the
// header) so that music sample 0 plays with frame 0.
bool VideoEncoder::Impl::addAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        return fail("cannot encode AAC: FFmpeg has no AAC encoder");
    }
    sound = avcodec_alloc_context3(codec);
    soundFrame = av_frame_alloc();
    if (!sound || !soundFrame) {
        return fail("out of memory opening the audio encoder");
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;  // not const: swr_alloc_set_opts2 takes it so
    sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
    sound->sample_rate = AUDIO_RATE;
    av_channel_layout_copy(&sound->ch_layout, &stereo);
    sound->bit_rate = AUDIO_BIT_RATE;
    sound->time_base = AVRational{1, AUDIO_RATE};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int result = avcodec_open2(sound, codec, nullptr);
    if (result < 0) {
        return fail("cannot open the AAC encoder: " + avError(result));
    }
    soundStream = avformat_new_stream(format, nullptr);
    if (!soundStream) {
        return fail("out of memory opening the audio stream");
    }
    avcodec_parameters_from_context(soundStream->codecpar, sound);
    soundStream->time_base = sound->time_base;

    soundFrame->format = sound->sample_fmt;
    soundFrame->sample_rate = AUDIO_RATE;
    soundFrame->nb_samples = sound->frame_size;
    av_channel_layout_copy(&soundFrame->ch_layout, &stereo);
    result = av_frame_get_buffer(soundFrame, 0);
    if (result < 0) {
        return fail("cannot allocate an audio frame: " + avError(result));
    }
    // Same rate in and out: only the sample format changes, so the
    // resampler holds nothing back and stays sample-exact.
    result = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, AUDIO_RATE, &stereo,
                                 AV_SAMPLE_FMT_S16, AUDIO_RATE, 0, nullptr);
    if (result < 0 || (result = swr_init(resampler)) < 0) {
        return fail("cannot convert the music for AAC: " + avError(result));
    }
    soundTotal = static_cast<std::int64_t>(settings.audio.size() / 2);
    return true;
}

bool VideoEncoder::Impl::openVideoFile() {
    const std::string& output = settings.output;
    const bool mp4 = lowerExtension(output) == ".mp4";
    tempPath = temporaryName(output);
    int result = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska",
                                                tempPath.c_str());
    if (result < 0) {
        return fail("cannot write " + output + ": " + avError(result));
    }
    if (!openCodecs() || (!settings.audio.empty() && !addAudio())) {
        return false;
    }
    result = avio_open(&format->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return fail("cannot write " + output + ": " + avError(result));
    }
    AVDictionary* options = nullptr;
    if (mp4) {
        // The index goes to the front once the file is complete, so it plays
        // while it downloads.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0) {
        return fail("cannot write " + output + ": " + avError(result));
    }
    return true;
}

std::string VideoEncoder::Impl::writePackets(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return "";
        }
        if (result < 0) {
            return "cannot encode " + std::string(codec->codec->name) + ": " + avError(result);
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        result = av_interleaved_write_frame(format, packet);
        if (result < 0) {
            return "cannot write " + settings.output + ": " + avError(result);
        }
    }
}

// Hands the encoder the music up to stereo frame upTo (clamped to the music's
// end) in whole encoder frames; with last, the short remainder as well.
std::string VideoEncoder::Impl::sendAudio(std::int64_t upTo, bool last) {
    upTo = std::min(upTo, soundTotal);
    while (soundSent < upTo) {
        const std::int64_t samples = std::min<std::int64_t>(sound->frame_size, upTo - soundSent);
        if (samples < sound->frame_size && !last) {
            break;
        }
        int result = av_frame_make_writable(soundFrame);
        if (result < 0) {
            return "cannot encode the audio: " + avError(result);
        }
        soundFrame->nb_samples = static_cast<int>(samples);
        const auto* in = reinterpret_cast<const std::uint8_t*>(settings.audio.data() + soundSent * 2);
        result = swr_convert(resampler, soundFrame->data, soundFrame->nb_samples, &in,
                             soundFrame->nb_samples);
        if (result != soundFrame->nb_samples) {
            return "cannot convert the music for AAC: " + avError(result < 0 ? result : AVERROR_BUG);
        }
        soundFrame->pts = soundSent;
        result = avcodec_send_frame(sound, soundFrame);
        if (result < 0) {
            return "cannot encode the audio: " + avError(result);
        }
        soundSent += samples;
        std::string why = writePackets(sound, soundStream);
        if (!why.empty()) {
            return why;
        }
    }
    return "";
}

std::string VideoEncoder::Impl::writePng(std::int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(index));
    const fs::path path = fs::path(settings.output) / name;
    const std::string temp = temporaryName(path);
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    }
    const std::size_t size = static_cast<std::size_t>(packet->size);
    bool written = std::fwrite(packet->data, 1, size, file) == size;
    int savedErrno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) {
            savedErrno = errno;
        }
        std::remove(temp.c_str());
        return "cannot write " + path.string() + ": " + std::strerror(savedErrno);
    }
    pngBytes += size;
    return "";
}

std::string VideoEncoder::Impl::encodeFrame(AVFrame* frame, std::int64_t index) {
    frame->pts = index;
    int result = avcodec_send_frame(video, frame);
    if (result < 0) {
        return "cannot encode frame " + std::to_string(index) + ": " + avError(result);
    }
    if (settings.pngFrames) {
        result = avcodec_receive_packet(video, packet);
        if (result < 0) {
            return "cannot encode frame " + std::to_string(index) + ": " + avError(result);
        }
        std::string why = writePng(index);
        av_packet_unref(packet);
        return why;
    }
    std::string why = writePackets(video, videoStream);
    if (why.empty() && sound) {
        why = sendAudio(audioEnd(index + 1, settings.fps), false);
    }
    return why;
}

void VideoEncoder::Impl::encodeLoop() {
    for (;;) {
        AVFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            filled.wait(guard, [this] { return count > 0 || draining || stopping; });
            if (stopping || count == 0) {
                return;
            }
            frame = slots[static_cast<std::size_t>(first)];
        }
        std::string why = encodeFrame(frame, framesEncoded.load());
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!why.empty()) {
                failed = true;
                threadError = why;
            } else {
                first = (first + 1) % QUEUE_FRAMES;
                --count;
                ++framesEncoded;
            }
        }
        emptied.notify_all();
        if (!why.empty()) {
            return;
        }
    }
}

void VideoEncoder::Impl::stopWorker(bool drain) {
    {
        std::lock_guard<std::mutex> guard(lock);
        (drain ? draining : stopping) = true;
    }
    filled.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

// Flushes both encoders, the audio to the end of the last frame, the
// trailer (MP4 then moves its index to the front), and renames into place.
std::string VideoEncoder::Impl::finishVideoFile() {
    const std::string& output = settings.output;
    int result = avcodec_send_frame(video, nullptr);
    if (result < 0) {
        return "cannot encode H.264: " + avError(result);
    }
    std::string why = writePackets(video, videoStream);
    if (why.empty() && sound) {
        why = sendAudio(audioEnd(framesEncoded.load(), settings.fps), true);
        if (why.empty()) {
            result = avcodec_send_frame(sound, nullptr);
            why = result < 0 ? "cannot encode the audio: " + avError(result) : writePackets(sound, soundStream);
        }
    }
    if (!why.empty()) {
        return why;
    }
    result = av_write_trailer(format);
    if (result >= 0 && format->pb->error < 0) {
        result = format->pb->error;
    }
    int closed = avio_closep(&format->pb);
    if (result < 0 || (result = closed) < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    if (std::rename(tempPath.c_str(), output.c_str()) != 0) {
        return "cannot replace " + output + ": " + std::strerror(errno);
    }
    tempPath.clear();
    std::error_code ec;
    outputBytes = fs::file_size(output, ec);
    return "";
}

void VideoEncoder::Impl::release() {
    if (format && format->pb) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    format = nullptr;
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    videoStream = nullptr;
    soundStream = nullptr;
    sws_freeContext(scaler);
    scaler = nullptr;
    swr_free(&resampler);
    for (AVFrame*& slot : slots) {
        av_frame_free(&slot);
    }
    av_frame_free(&soundFrame);
    av_packet_free(&packet);
}

void VideoEncoder::Impl::removeTemp() {
    if (!tempPath.empty()) {
        std::remove(tempPath.c_str());
        tempPath.clear();
    }
}

VideoEncoder::VideoEncoder() : impl(std::make_unique<Impl>()) {}

VideoEncoder::~VideoEncoder() {
    abandon();
}

std::string VideoEncoder::checkSettings(const EncoderSettings& s) {
    if (s.output.empty()) {
        return "no output given";
    }
    if (s.width <= 0 || s.height <= 0 || s.width > MAX_SIDE || s.height > MAX_SIDE) {
        return "cannot capture at " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               ": each side must be 1 to " + std::to_string(MAX_SIDE);
    }
    if (s.fps <= 0 || s.fps > MAX_FPS) {
        return "cannot capture at " + std::to_string(s.fps) + " frames a second: use 1 to " +
               std::to_string(MAX_FPS);
    }
    if (s.audio.size() % 2 != 0) {
        return "the music is not whole stereo frames";
    }
    std::error_code ec;
    if (s.pngFrames) {
        fs::file_status status = fs::status(s.output, ec);
        if (fs::exists(status) && !fs::is_directory(status)) {
            return "cannot write frames into " + s.output + ": not a folder";
        }
        std::string problem = folderProblem(fs::exists(status) ? fs::path(s.output) : parentFolder(s.output));
        return problem.empty() ? "" : "cannot write frames into " + s.output + ": " + problem;
    }
    std::string ext = lowerExtension(s.output);
    if (ext != ".mp4" && ext != ".mkv") {
        return "cannot write " + s.output + ": unknown video type \"" + ext + "\" (use .mp4 or .mkv)";
    }
    if (s.width % 2 != 0 || s.height % 2 != 0) {
        return "cannot encode " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               " as H.264: width and height must be even";
    }
    if (s.crf < 0 || s.crf > MAX_CRF) {
        return "cannot encode at quality " + std::to_string(s.crf) + ": use 0 (lossless) to " +
               std::to_string(MAX_CRF);
    }
    if (fs::is_directory(s.output, ec)) {
        return "cannot write " + s.output + ": it is a folder";
    }
    std::string problem = folderProblem(parentFolder(s.output));
    return problem.empty() ? "" : "cannot write " + s.output + ": " + problem;
}

bool VideoEncoder::open(const EncoderSettings& settings) {
    Impl& e = *impl;
    if (e.isOpen) {
        return e.fail("the capture encoder is already open");
    }
    std::string problem = checkSettings(settings);
    if (!problem.empty()) {
        return e.fail(problem);
    }
    // FFmpeg's own log would print beside ours; every failure it meets comes
    // back here and is reported once, as error().
    av_log_set_level(AV_LOG_QUIET);
    e.settings = settings;
    e.error.clear();
    e.soundSent = e.soundTotal = 0;
    e.pngBytes = e.outputBytes = 0;
    e.first = e.count = 0;
    e.draining = e.stopping = e.failed = false;
    e.threadError.clear();
    e.framesEncoded = 0;

    bool opened = false;
    if (settings.pngFrames) {
        std::error_code ec;
        fs::create_directory(settings.output, ec);
        if (ec) {
            e.fail("cannot create " + settings.output + ": " + ec.message());
        } else {
            opened = e.openCodecs();
        }
    } else {
        opened = e.openVideoFile();
    }
    if (!opened) {
        e.release();
        e.removeTemp();
        return false;
    }
    e.worker = std::thread([&e] { e.encodeLoop(); });
    e.isOpen = true;
    return true;
}

bool VideoEncoder::push(const std::uint8_t* rgbaBottomUp) {
    Impl& e = *impl;
    if (!e.isOpen) {
        return e.fail("the capture encoder is not open");
    }
    std::unique_lock<std::mutex> guard(e.lock);
    e.emptied.wait(guard, [&e] { return e.count < QUEUE_FRAMES || e.failed; });
    if (e.failed) {
        e.error = e.threadError;
        return false;
    }
    AVFrame* slot = e.slots[static_cast<std::size_t>((e.first + e.count) % QUEUE_FRAMES)];
    guard.unlock();
    // The encoder lets go of a frame once it has taken it in; should it still
    // hold this one, the slot gets a buffer of its own rather than changing
    // a picture under it.
    int result = av_frame_make_writable(slot);
    if (result < 0) {
        return e.fail("cannot queue a frame: " + avError(result));
    }
    // A negative stride walks OpenGL's bottom-up rows top-down.
    const int rowBytes = e.settings.width * 4;
    const std::uint8_t* source[1] = {rgbaBottomUp + static_cast<std::size_t>(e.settings.height - 1) * rowBytes};
    const int strides[1] = {-rowBytes};
    sws_scale(e.scaler, source, strides, 0, e.settings.height, slot->data, slot->linesize);
    guard.lock();
    ++e.count;
    guard.unlock();
    e.filled.notify_one();
    return true;
}

bool VideoEncoder::finish() {
    Impl& e = *impl;
    if (!e.isOpen) {
        return e.fail("the capture encoder is not open");
    }
    e.stopWorker(true);
    e.isOpen = false;
    std::string why = e.threadError;
    if (why.empty() && e.framesEncoded.load() == 0) {
        why = "cannot write " + e.settings.output + ": no frame was captured";
    }
    if (why.empty()) {
        if (e.settings.pngFrames) {
            e.outputBytes = e.pngBytes;
        } else {
            why = e.finishVideoFile();
        }
    }
    e.release();
    e.removeTemp();
    return why.empty() || e.fail(why);
}

void VideoEncoder::abandon() {
    Impl& e = *impl;
    if (!e.isOpen) {
        return;
    }
    e.stopWorker(false);
    e.isOpen = false;
    e.release();
    e.removeTemp();
}

const std::string& VideoEncoder::error() const {
    return impl->error;
}

std::int64_t VideoEncoder::framesWritten() const {
    return impl->framesEncoded.load();
}

std::uint64_t VideoEncoder::outputBytes() const {
    return impl->outputBytes;
}
