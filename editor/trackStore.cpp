#include "trackStore.h"

#include <cstring>
#include <filesystem>

#include "messages.h"

namespace {
bool anyTrackFile(const std::string& base)
{
    std::error_code error;
    std::string prefix = base + "_";
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        std::string name = entry.path().filename().string();
        if (name.size() >= prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0
            && name.compare(name.size() - 6, 6, ".track") == 0)
            return true;
    }
    return false;
}

// The library's lines (a damaged, unreadable or unsaved file) belong on the
// message line: the terminal is the screen's.
void toMessages(void* data, sync_log_level, const char* line)
{
    static_cast<Messages*>(data)->report(line);
}
}

TrackStore::TrackStore(const std::string& baseName, Messages& messages)
    : messages(messages), device(sync_create_device(baseName.c_str()))
{
    if (!device) {
        messages.report("out of memory: cannot create the track store");
        return;
    }
    sync_set_log(device, toMessages, &messages);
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
    return std::strlen(sync_track_path(device->base_name, name.c_str()));
}

int TrackStore::request(const std::string& name)
{
    for (size_t i = 0; i < device->track_count; ++i) {
        if (device->tracks[i]->name == name)
            return static_cast<int>(i);
    }
    // A file the file system cannot name could never be saved; nor could its
    // copy, which is the name and ".bak".
    size_t length = fileNameLength(name);
    if (length > LONGEST_FILE_NAME) {
        messages.report("refused a track whose file name would be " + std::to_string(length) + " bytes (at most "
                        + std::to_string(LONGEST_FILE_NAME) + "): " + name.substr(0, 40) + "...");
        return -1;
    }
    size_t before = device->track_count;
    const sync_track* found = sync_get_track(device, name.c_str());
    if (!found) {
        messages.report("out of memory: cannot create the track \"" + name + "\"");
        return -1;
    }
    if (device->track_count == before) {
        for (size_t i = 0; i < device->track_count; ++i) {
            if (device->tracks[i] == found)
                return static_cast<int>(i);
        }
    }
    return static_cast<int>(device->track_count - 1);
}

int TrackStore::count() const
{
    return static_cast<int>(device->track_count);
}

const sync_track& TrackStore::track(int index) const
{
    return *device->tracks[index];
}

std::optional<sync_key> TrackStore::keyAt(int index, int32_t row) const
{
    const sync_track& t = track(index);
    int at = sync_find_key(&t, row);
    if (at < 0)
        return std::nullopt;
    return t.keys[at];
}

double TrackStore::valueAt(int index, int32_t row) const
{
    return sync_get_val(&track(index), row);
}

bool TrackStore::setKey(int index, const sync_key& key)
{
    keepForSave(index);
    if (sync_set_key(device->tracks[index], &key) != 0) {
        messages.report("out of memory: the key was not set");
        return false;
    }
    return true;
}

bool TrackStore::deleteKey(int index, int32_t row)
{
    // The library removes the key even when it cannot shrink the array, so
    // success is whether the key is gone.
    keepForSave(index);
    sync_del_key(device->tracks[index], row);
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
    if (index < saveNext || index >= saveTotal || keysAtSave.count(index))
        return;
    const sync_track& t = track(index);
    keysAtSave.emplace(index, std::vector<sync_key>(t.keys, t.keys + t.key_count));
}

void TrackStore::saveSome(std::chrono::steady_clock::time_point deadline)
{
    do {
        if (!saving())
            return;
        int index = saveNext++;
        sync_track* t = device->tracks[index];
        auto kept = keysAtSave.find(index);
        // The library reports each failed file itself, through the message line.
        int status = kept == keysAtSave.end()
            ? sync_save_track(device, t, t->keys, t->key_count)
            : sync_save_track(device, t, kept->second.data(), static_cast<int>(kept->second.size()));
        if (kept != keysAtSave.end())
            keysAtSave.erase(kept);
        if (status != 0)
            ++failures;
        else
            foundFiles = true;
    } while (std::chrono::steady_clock::now() < deadline);
}
