/*
 * Wraps a sync device as a list of tracks addressed by index, and spreads a save over many short
 * calls. A name goes in through request, which yields the index that the other calls take.
 * beginSave fixes the range of indices to write and saveSome walks it. Both edit calls go through
 * keepForSave first, which copies the keys of a track still waiting to be written, so edits and
 * saving share the save counters.
 */
#include "trackStore.h"

#include <cstring>
#include <filesystem>

#include "report.h"
#include "syncReports.h"

namespace {
bool anyTrackFile(const std::string& base)
{
    // With an error code passed in, a folder that cannot be opened gives an empty range, hence
    // false, instead of an exception.
    std::error_code error;
    std::string prefix = base + "_";
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        std::string name = entry.path().filename().string();
        // The length test above keeps prefix and suffix from overlapping: for base "sync" a name
        // needs at least 5 + 6 = 11 characters.
        if (name.size() >= prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0
            && name.compare(name.size() - 6, 6, ".track") == 0)
            return true;
    }
    return false;
}
}

TrackStore::TrackStore(const std::string& baseName) : device(sync_create_device(baseName.c_str()))
{
    if (!device) {
        report(Severity::error, "", "out of memory: cannot create the track store");
        return;
    }
    reportSyncLines(device);
    foundFiles = anyTrackFile(fileBase());
}

std::string TrackStore::fileBase() const
{
    return device->base_name;
}

TrackStore::~TrackStore()
{
    if (device)
        sync_destroy_device(device);
}

size_t TrackStore::fileNameLength(const std::string& name) const
{
    // The encoded base holds no slash, so the path is a bare file name and its length is the one
    // the file system limits.
    return std::strlen(sync_track_path(device->base_name, name.c_str()));
}

Result<int> TrackStore::request(const std::string& name)
{
    int existing = sync_find_track(device, name.c_str());
    if (existing >= 0)
        return existing;
    // A file the file system cannot name could never be saved; nor could its
    // copy, which is the name and ".bak".
    size_t length = fileNameLength(name);
    if (length > LONGEST_FILE_NAME)
        return failed("refused a track whose file name would be " + std::to_string(length) + " bytes (at most "
                      + std::to_string(LONGEST_FILE_NAME) + "): " + name.substr(0, 40) + "...");
    if (!sync_get_track(device, name.c_str()))
        return failed("out of memory: cannot create the track \"" + name + "\"");
    return sync_find_track(device, name.c_str());
}

int TrackStore::count() const
{
    return static_cast<int>(sync_track_count(device));
}

const sync_track& TrackStore::track(int index) const
{
    return *sync_track_at(device, static_cast<size_t>(index));
}

std::optional<sync_key> TrackStore::keyAt(int index, int32_t row) const
{
    const sync_track& t = track(index);
    int at = sync_find_key(&t, row);
    if (at < 0)
        return std::nullopt;
    return *sync_key_at(&t, at);
}

double TrackStore::valueAt(int index, int32_t row) const
{
    return sync_get_val(&track(index), row);
}

Result<> TrackStore::setKey(int index, const sync_key& key)
{
    // Must come before the change, or the copy would already hold the new key.
    keepForSave(index);
    if (sync_set_key(sync_track_at(device, static_cast<size_t>(index)), &key) != 0)
        return failed("out of memory: the key was not set");
    return {};
}

bool TrackStore::deleteKey(int index, int32_t row)
{
    // The library removes the key even when it cannot shrink the array, so
    // success is whether the key is gone.
    keepForSave(index);
    sync_del_key(sync_track_at(device, static_cast<size_t>(index)), row);
    return !keyAt(index, row);
}

void TrackStore::beginSave()
{
    saveNext = 0;
    saveTotal = count();
    failures = 0;
    keysAtSave.clear();
}

void TrackStore::keepForSave(int index)
{
    // Nothing to copy for a track already written, created after the save began, or copied before,
    // since only the first copy shows the starting state. With saveNext 3 and saveTotal 10, only
    // indices 3 to 9 qualify; with no save running the two are equal and none does.
    if (index < saveNext || index >= saveTotal || keysAtSave.count(index))
        return;
    const sync_track& t = track(index);
    std::vector<sync_key> keys;
    for (int i = 0; i < sync_key_count(&t); ++i)
        keys.push_back(*sync_key_at(&t, i));
    keysAtSave.emplace(index, std::move(keys));
}

void TrackStore::saveSome(std::chrono::steady_clock::time_point deadline)
{
    do {
        if (!saving())
            return;
        // Advanced before the write, so a failed file is counted as done and not tried again in
        // this save.
        int index = saveNext++;
        sync_track* t = sync_track_at(device, static_cast<size_t>(index));
        auto kept = keysAtSave.find(index);
        // The library reports each failed file itself, through the message line.
        int status = kept == keysAtSave.end()
            ? sync_save_track(device, t, sync_key_at(t, 0), sync_key_count(t))
            : sync_save_track(device, t, kept->second.data(), static_cast<int>(kept->second.size()));
        if (kept != keysAtSave.end())
            keysAtSave.erase(kept);
        if (status != 0)
            ++failures;
        else
            foundFiles = true;
    } while (std::chrono::steady_clock::now() < deadline);
}
