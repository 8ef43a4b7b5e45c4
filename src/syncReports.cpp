/*
 * Installs a stateless callback on the device; any level but SYNC_LOG_ERROR becomes a notice.
 */
#include "syncReports.h"

#include "report.h"

namespace {
void forward(void*, sync_log_level level, const char* line)
{
    report(level == SYNC_LOG_ERROR ? ReportLevel::error : ReportLevel::notice, line);
}
}

void reportSyncLines(sync_device* device)
{
    sync_set_log(device, forward, nullptr);
}
