/*
 * Turns keys into lines of text and such text back into keys. Parsing cuts the text into lines,
 * skips blank ones and comments, and hands each other line to parseKey, whose message becomes an
 * error placed at that line. Accepted keys collect in a map by row, which both finds duplicates
 * and puts them in order. An empty text is a valid track without keys.
 */
#include "trackText.h"
#include "wholeNumber.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {
// By the interpolation's number, which the files and the editor link carry.
constexpr const char* INTERPOLATION_NAMES[] = {"step", "linear", "smooth", "ramp"};
constexpr int INTERPOLATION_COUNT = sizeof INTERPOLATION_NAMES / sizeof *INTERPOLATION_NAMES;

// The views point into the line, so they are valid only as long as its text is.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> found;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        // At the last word the search finds nothing and returns npos, which min turns into the end
        // of the line.
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        found.push_back(line.substr(at, end - at));
        at = end;
    }
    return found;
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// One line that is a key; "" or what is wrong with it.
std::string parseKey(std::string_view line, sync_key& key)
{
    const std::vector<std::string_view> fields = words(line);
    if (fields.size() != 3)
        return "a key is a row, a value and an interpolation (" + std::to_string(fields.size()) + " words here)";
    if (!readWholeNumber(fields[0], key.row))
        return "the row must be a whole number, not " + quoted(fields[0]);
    float value = 0.0f;
    // Words such as "nan" can read as a float, so being finite is checked separately.
    if (!readWholeNumber(fields[1], value) || !std::isfinite(value))
        return "the value must be a finite number, not " + quoted(fields[1]);
    key.value = value;
    const auto* named = std::find(std::begin(INTERPOLATION_NAMES), std::end(INTERPOLATION_NAMES), fields[2]);
    if (named == std::end(INTERPOLATION_NAMES))
        return "the interpolation must be step, linear, smooth or ramp, not " + quoted(fields[2]);
    // The position in the table is the enum's number: "smooth" is at 2.
    key.interpolation = static_cast<sync_interpolation>(named - std::begin(INTERPOLATION_NAMES));
    return "";
}
}

std::string formatTrackText(const std::vector<sync_key>& keys)
{
    std::string text;
    for (const sync_key& key : keys) {
        char value[32];
        // Without a precision, to_chars writes the shortest form that reads back as the same
        // float. It adds no terminating zero, hence the end pointer below.
        const auto written = std::to_chars(value, value + sizeof value, key.value);
        const int interpolation = static_cast<int>(key.interpolation);
        // The library reads no other kind from a file; a number would stand
        // out, and be refused on the way back.
        const std::string kind = interpolation >= 0 && interpolation < INTERPOLATION_COUNT
            ? INTERPOLATION_NAMES[interpolation]
            : std::to_string(interpolation);
        text += std::to_string(key.row) + " " + std::string(value, written.ptr) + " " + kind + "\n";
    }
    return text;
}

Result<std::vector<sync_key>> parseTrackText(std::string_view text, const std::string& name)
{
    std::map<int32_t, std::pair<sync_key, int>> byRow;  // the key and its line
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        // Steps over the line break. After a last line without one, start passes the size and the
        // loop ends; a final break adds no extra line.
        start = end + 1;
        ++number;
        // A '\r' does not separate words, so it would stay on the last one and "linear" would not
        // be recognised.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::vector<std::string_view> fields = words(line);
        if (fields.empty() || fields.front().starts_with("#"))
            continue;
        sync_key key{};
        if (std::string why = parseKey(line, key); !why.empty())
            return failed(why, SourcePlace{name, number});
        // try_emplace leaves an existing entry as it is, so a repeated row still finds the line of
        // its first key.
        const auto [at, added] = byRow.try_emplace(key.row, key, number);
        if (!added)
            return failed("row " + std::to_string(key.row) + " already has a key, on line "
                              + std::to_string(at->second.second),
                          SourcePlace{name, number});
    }
    std::vector<sync_key> keys;
    for (const auto& [row, keyAndLine] : byRow)
        keys.push_back(keyAndLine.first);
    return keys;
}
