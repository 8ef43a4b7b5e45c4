#include "audioDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "audioPlayer.h"
#include "regularFile.h"

namespace audioPlayer {
namespace {

constexpr int CHANNELS = audioFormat::CHANNELS;
constexpr sf_count_t DECODE_CHUNK_FRAMES = 65536;

}  // namespace

// Reads the file as float in chunks and lets SDL convert each to 44,100 Hz
// stereo 16-bit, so any rate and channel count come out in the one layout.
// SDL's resampler keeps back the last few hundred frames even when flushed,
// so a tenth of a second of silence pushes them through, and the result is
// cut back to the length the file's own frames make at the output rate.
Result<std::vector<std::int16_t>> decodeFile(const char* path)
{
    const Result<int> opened = openRegularFile(path);
    if (!opened)
        return failed(opened.error());
    const int fd = *opened;
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file)
        return failed("");
    std::vector<std::int16_t> samples;
    SDL_AudioStream* converter
        = SDL_NewAudioStream(AUDIO_F32SYS, Uint8(info.channels), info.samplerate, AUDIO_S16SYS, CHANNELS, OUTPUT_RATE);
    const double ratio = double(OUTPUT_RATE) / info.samplerate;
    const sf_count_t tail = std::min<sf_count_t>(info.samplerate / 10 + 1, DECODE_CHUNK_FRAMES);
    samples.reserve(std::size_t(double(std::max<sf_count_t>(info.frames, 0) + tail) * ratio + 1) * CHANNELS);
    std::vector<float> chunk(std::size_t(DECODE_CHUNK_FRAMES) * info.channels);
    auto put = [&](sf_count_t frames) {
        return SDL_AudioStreamPut(converter, chunk.data(), int(frames * info.channels * sizeof(float))) == 0;
    };
    auto take = [&] {
        const int ready = SDL_AudioStreamAvailable(converter);
        const std::size_t old = samples.size();
        samples.resize(old + std::size_t(ready) / sizeof(std::int16_t));
        return SDL_AudioStreamGet(converter, samples.data() + old, ready) == ready;
    };
    bool ok = converter != nullptr;
    sf_count_t decodedFrames = 0;
    while (ok) {
        const sf_count_t read = sf_readf_float(file, chunk.data(), DECODE_CHUNK_FRAMES);
        if (read <= 0)
            break;
        decodedFrames += read;
        ok = put(read) && take();
    }
    ok = ok && sf_error(file) == SF_ERR_NO_ERROR;
    sf_close(file);
    if (ok) {
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        ok = put(tail) && SDL_AudioStreamFlush(converter) == 0 && take();
    }
    if (converter)
        SDL_FreeAudioStream(converter);
    const auto frames = std::size_t(std::llround(double(decodedFrames) * ratio));
    samples.resize(std::min(samples.size(), frames * CHANNELS));
    if (!ok || samples.empty())
        return failed("");
    return samples;
}
bool looksLikeMusic(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd
    if (!file)
        return false;
    sf_close(file);
    return info.frames > 0 && info.channels > 0 && info.samplerate > 0;
}
}  // namespace audioPlayer
