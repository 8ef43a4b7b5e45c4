#include "taskMemory.h"

#include <cmath>

#include "audioPlayer.h"

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// Peak resident sizes of kelvane-capture on the demo (x264 veryfast, two
// cores, Mesa's llvmpipe, its 155 s music decoded to 26.1 MiB), 14 frames
// each, once x264 holds all the frames it keeps:
//     64x36 148 MiB, 1280x720 198, 1920x1080 257, 3840x2160 561.
// Take the music out and what is left is a fixed part, the program with its
// libraries and the driver (122 MiB at 64x36), and a part that grows with
// the picture: the float scene target (8 bytes a pixel), the 8-bit picture
// and its two read-back buffers (12), two queued yuv420p frames (3) and
// x264's frames (about 30), 51 to 55 bytes a pixel between the sizes. The
// line below lies on or above every measurement.
constexpr double FIXED_BYTES = 124 * MIB;
constexpr double BYTES_PER_PIXEL = 56;
// Headroom for what the measurements did not vary: another driver or
// library version, more renderer threads on a larger node, and a heap that
// fragments over hours. A task that outgrows its reservation is killed, so
// the estimate errs high.
constexpr double MARGIN = 1.25;

}  // namespace

std::uint64_t captureTaskPeakBytes(int width, int height, double musicSeconds)
{
    const double pixels = static_cast<double>(width > 0 ? width : 0) * static_cast<double>(height > 0 ? height : 0);
    const double music
        = (musicSeconds > 0 ? musicSeconds : 0) * audioPlayer::OUTPUT_RATE * audioPlayer::BYTES_PER_FRAME;
    return static_cast<std::uint64_t>(std::ceil((FIXED_BYTES + music + BYTES_PER_PIXEL * pixels) * MARGIN));
}
