#include "syncReports.h"

#include <string_view>

#include "report.h"

namespace {
// The library's lines name it the way its own default printer shows them, for
// the C programs that set no log; here the tag is the sink's to write.
constexpr std::string_view LIBRARY_TAG = "[sync] ";

void forward(void*, sync_log_level level, const char* text)
{
    std::string_view line = text;
    const bool tagged = line.starts_with(LIBRARY_TAG);
    if (tagged)
        line.remove_prefix(LIBRARY_TAG.size());
    // Its notices are files it could not read or save, which the run survives.
    report(level == SYNC_LOG_ERROR ? Severity::error : Severity::warning, tagged ? "sync" : "", line);
}
}

void reportSyncLines(sync_device* device)
{
    sync_set_log(device, forward, nullptr);
}
