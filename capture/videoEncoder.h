#pragma once

#include "encoderSettings.h"
#include "outputFile.h"
#include "result.h"

#include <cstdint>
#include <memory>
#include <string>

// The capture's encoder: turns frames read back from OpenGL, and the music
// under them, into a video file (H.264 yuv420p + AAC in .mp4 or .mkv) or a
// folder of numbered lossless PNG frames. It is the front of the only code
// that talks to FFmpeg's libraries (encoderSettings, frameQueue, videoTrack,
// audioTrack, outputFile, pngSequence), and it knows nothing of OpenGL, so it
// is tested alone.
//
// Threads. `checkSettings`, `open`, `push`, `finish` and `abandon` are called
// from one thread, the capture's. `open` starts one encoding thread of its
// own; `push` converts each frame (to yuv420p, or RGB24 for PNG) into one of
// a fixed pool of FrameQueue::LENGTH frame buffers allocated by `open` and
// hands it over, so memory stays flat however long the capture runs. `push`
// waits only while every buffer is still waiting to be encoded.
// `finish` and `abandon` stop and join the encoding thread.
//
// Files. A video is written to a temporary file beside the output (see
// replaceFile.h) and renamed over it only once its trailer is
// written, so a failed or abandoned capture never leaves a temporary file
// behind nor touches an earlier video of that name. A capture cut short is
// finished as a file of its own and never replaces an earlier one: it lands
// beside it (see partialName), and outputPath() says where. PNG frames go to "<folder>/frame_000000.png",
// "frame_000001.png"... each replaced whole through replaceFile; the
// folder is created by `open` when it does not exist yet (its parent must).
//
// Time. Frame i is shown from i / fps seconds. The audio is written as the
// video advances: once frame i is encoded, audio up to sample
// floor((i + 1) × 44,100 / fps), in exact integer arithmetic, so a capture
// stopped early holds audio exactly as long as its video. Music sample 0
// plays at the first frame's instant. The AAC encoder's priming (1,024
// samples it emits ahead of the music) is marked in an MP4's edit list, so a
// decoder drops it and both streams start at 0. Matroska, as FFmpeg writes
// it, cannot mark it: every stream is shifted by it instead, so the video
// starts at 0.023 s and the priming plays just before the first frame.
//
// Errors. Nothing is printed; a failure comes back as a Result whose reason is
// one line in the program's own words ("cannot write /x/y.mp4: Permission
// denied").
// `open` silences FFmpeg's own log for the whole process, so nothing is said
// twice.
//
// Memory. A video's `open` turns transparent huge pages off for the whole
// process: x264 would otherwise round each of its frames up to whole 2 MB
// pages (see videoTrack.cpp).

class VideoEncoder {
public:
    static constexpr int AUDIO_RATE = EncoderSettings::AUDIO_RATE;

    VideoEncoder();
    // Abandons an encode that was opened and not finished.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Whether this output can be written, and if not the one-line reason,
    // checked before anything is drawn; see checkEncoderSettings.
    static Result<> checkSettings(const EncoderSettings& settings);

    // Opens the encoders and the temporary file beside the output, and starts
    // the encoding thread. On failure nothing is left on disk.
    Result<> open(const EncoderSettings& settings);
    // Converts one RGBA8 frame of width × height, rows bottom-up as OpenGL
    // reads them (tightly packed, width × 4 bytes a row), into the queue;
    // waits while the queue is full. The frame may be reused on return.
    // Fails once the encoding thread has failed (with its reason) or when
    // the encoder is not open.
    Result<> push(const std::uint8_t* rgbaBottomUp);
    // Drains the queue, writes the audio up to the end of the last frame
    // pushed and the trailer, and puts the file in place as placing says
    // (PNG frames are in place already). On failure the temporary file is
    // removed and an earlier file of that name is left untouched. A capture
    // without a single frame would not play, so it fails too. Called after a
    // failed push, it cleans up and fails with the push's reason.
    Result<> finish(Placing placing = Placing::Replace);
    // Stops without writing: removes the temporary file and leaves an earlier
    // output untouched. Safe to call when nothing is open.
    void abandon();

    // Frames encoded so far (all of the pushed ones after finish).
    std::int64_t framesWritten() const;
    // The size of the finished file, or of all the PNG frames; 0 before finish.
    std::uint64_t outputBytes() const;
    // Where the finished video or the PNG frames are; "" before finish.
    const std::string& outputPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
