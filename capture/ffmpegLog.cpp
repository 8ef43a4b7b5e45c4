/*
 * Silences FFmpeg's process-wide log by setting its level to quiet.
 */
#include "ffmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

void quietFfmpegLog()
{
    av_log_set_level(AV_LOG_QUIET);
}
