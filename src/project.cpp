/*
 * Turns the TOML text of a project file into a checked Project, or into the first problem found
 * and its place. loadFolderProject asks projectFileIn for a file and falls back on builtInProject
 * when there is none. Otherwise loadProject reads the file, and parseProject hands the parsed
 * table to a ProjectReader, whose steps run in a fixed order. A step returns false once it has
 * stored a failure in the reader, and that ends the chain. Tracks that come from shader sources
 * are filled in last, by loadProject, once the shared uniforms are known.
 */
#include "project.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>

#include "frameUniforms.h"
#include "shaderUniforms.h"
#include "regularFile.h"
#include "rowClock.h"
#include "song.h"
#include "tomlReading.h"

namespace fs = std::filesystem;

namespace {
const char* const DEFAULT_SCENE_TRACK = "scene";
const char* const DEFAULT_TRACK_FILE_BASE = song::TRACK_FILE_BASE;
// A hand-written project file is a few kilobytes; this bound only stops a
// link to a device or a huge file from filling the memory.
constexpr std::size_t MOST_PROJECT_FILE_BYTES = 1 << 20;

// Adds the quotes and escapes nothing: control characters in a quoted key are dealt with later,
// when fail() passes the whole message through oneLine.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A problem is reported on one line, but its words may quote the file: the
// parser shows what it saw up to a line break, and a quoted key may hold
// any character. Control characters are shown as escapes instead.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters in the test below 0x20; as unsigned they are 0x80 or more and are
        // copied as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\t')
            line += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            line += "\\x";
            // The high half of the byte, then the low: 0x1b gives hex[1] and hex[11], shown as
            // \x1b.
            line += hex[byte >> 4];
            line += hex[byte & 15];
        } else
            line += c;
    }
    return line;
}

// The shortest text that reads back as the number: 2.5, not 2.500000.
std::string decimal(double number)
{
    // The longest shortest form of a double has 24 characters, so 32 are enough and the error code
    // needs no look. to_chars writes no NUL; the text ends at written.ptr.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, number);
    return std::string(text, written.ptr);
}

// The words complete a message of the form "must be a string, not ...". TOML's date and time types
// share the default case.
std::string kindOf(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "a whole number";
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "a list";
    default:
        return "a date or time";
    }
}

// Reads one parsed file into a Project, stopping at the first problem, which
// it words with the file's name and the problem's line and column.
class ProjectReader {
public:
    // For a bare file name parent_path() is empty, and the paths resolved against it stay relative
    // to the working directory.
    explicit ProjectReader(const std::string& path) : path(path), folder(fs::path(path).parent_path()) {}

    bool read(const toml::table& root, Project& project);
    // Holds a failure once read() or fail() has returned false; before that it is empty.
    const Failure& problem() const { return firstProblem; }

    // Stores the problem and returns false, so a step can end with "return fail(...)". Public
    // because parseProject words the parser's own errors through it too.
    bool fail(const toml::source_region& where, const std::string& what)
    {
        firstProblem = Failure{oneLine(what), tomlPlace(path, where)};
        return false;
    }

private:
    // A name or a path ends at a NUL everywhere it is used: two track names
    // that differ only after one would be one track.
    bool noNul(const toml::node& string, std::string_view key)
    {
        // The callers have checked the type: as_string() gives null for a node of another kind.
        if (string.as_string()->get().find('\0') == std::string::npos)
            return true;
        return fail(string.source(),
                    std::string(key) + " holds a NUL character (\\u0000), which no name or path may hold");
    }
    bool knownKeysOnly(const toml::table& table, std::string_view where, std::initializer_list<std::string_view> known);
    bool readString(const toml::table& table, std::string_view key, std::string& value, bool required);
    bool readPath(const toml::table& table, std::string_view key, std::string& value, bool required);
    bool readStrings(const toml::table& table, std::string_view key, std::vector<std::string>& values);
    bool readTempo(const toml::table& root, Project& project);
    bool readTrackFileBase(const toml::table& root, Project& project);
    bool readUniforms(const toml::table& root, Project& project);
    bool readScenes(const toml::table& root, Project& project);
    bool readPost(const toml::table& root, Project& project);
    bool readLength(const toml::table& root, Project& project);
    // Each entry of a list of tables, or a failure naming the first that is no table.
    const toml::array* tablesOf(const toml::table& root, std::string_view key);

    // A relative path counts from the project file's folder, not from the working directory:
    // "../a.glsl" in a file in demo/x becomes demo/a.glsl. The normalising works on the text alone
    // and does not look at the disk.
    std::string resolve(const std::string& value) const
    {
        const fs::path given(value);
        return (given.is_absolute() ? given : folder / given).lexically_normal().string();
    }

    std::string path;
    fs::path folder;
    // fail() overwrites this each time; it stays the first problem because every step stops as
    // soon as one returns false.
    Failure firstProblem;
};

// Refuses a misspelt key instead of leaving it without effect. With "shaders" in the post table
// the message reads: unknown key "shaders" in [post] (known: shader).
bool ProjectReader::knownKeysOnly(const toml::table& table, std::string_view where,
                                  std::initializer_list<std::string_view> known)
{
    for (const auto& [key, node] : table) {
        bool found = false;
        for (std::string_view name : known)
            found = found || key.str() == name;
        if (found)
            continue;
        std::string list;
        for (std::string_view name : known)
            list += (list.empty() ? "" : ", ") + std::string(name);
        return fail(key.source(),
                    "unknown key " + quoted(key.str()) + " " + std::string(where) + " (known: " + list + ")");
    }
    return true;
}

// An absent optional key returns true and leaves value untouched, so a default set by the caller
// beforehand survives.
bool ProjectReader::readString(const toml::table& table, std::string_view key, std::string& value, bool required)
{
    const toml::node* node = table.get(key);
    if (!node) {
        if (required)
            return fail(table.source(), "missing key " + quoted(key));
        return true;
    }
    if (!node->is_string())
        return fail(node->source(), std::string(key) + " must be a string, not " + kindOf(*node));
    if (!noNul(*node, key))
        return false;
    value = node->as_string()->get();
    return true;
}

bool ProjectReader::readPath(const toml::table& table, std::string_view key, std::string& value, bool required)
{
    // Read into a local first: value changes only once the path has passed every check and been
    // resolved.
    std::string given;
    if (!readString(table, key, given, required))
        return false;
    // An absent optional key also leaves given empty; without this return it would be taken for an
    // empty path, and there would be no node to take a place from.
    if (!table.get(key))
        return true;
    if (given.empty())
        return fail(table.get(key)->source(), std::string(key) + " names no file");
    value = resolve(given);
    return true;
}

// Appends in the file's order. Entries before a bad one stay in values, but parseProject drops the
// whole Project on a failure.
bool ProjectReader::readStrings(const toml::table& table, std::string_view key, std::vector<std::string>& values)
{
    const toml::node* node = table.get(key);
    if (!node)
        return true;
    if (!node->is_array())
        return fail(node->source(), std::string(key) + " must be a list of strings, not " + kindOf(*node));
    for (const toml::node& entry : *node->as_array()) {
        if (!entry.is_string())
            return fail(entry.source(), std::string(key) + " must hold strings only, not " + kindOf(entry));
        if (!noNul(entry, key))
            return false;
        values.push_back(entry.as_string()->get());
    }
    return true;
}

bool ProjectReader::readTempo(const toml::table& root, Project& project)
{
    const toml::node* bpm = root.get("bpm");
    if (!bpm)
        return fail(root.source(), "missing key \"bpm\" (the music's beats per minute)");
    if (!bpm->is_number())
        return fail(bpm->source(), "bpm must be a number, not " + kindOf(*bpm));
    // bpm may be written 120 or 120.5; both are read as a double. TOML also allows nan, for which
    // every comparison is false, so the range is tested as "not within" and refuses it.
    const double beatsPerMinute = bpm->value<double>().value_or(0.0);
    // The bounds every program's clock and the editor's grid are made for.
    if (!(beatsPerMinute >= rowClock::LEAST_BEATS_PER_MINUTE && beatsPerMinute <= rowClock::MOST_BEATS_PER_MINUTE))
        return fail(bpm->source(),
                    "bpm must be from " + std::to_string(rowClock::LEAST_BEATS_PER_MINUTE) + " to "
                        + std::to_string(rowClock::MOST_BEATS_PER_MINUTE));

    const toml::node* rows = root.get("rows_per_beat");
    if (!rows)
        return fail(root.source(), "missing key \"rows_per_beat\"");
    // Tested before the general type check so that the message can show the number: 4.5 is
    // answered with "not 4.5" rather than "not a number".
    if (rows->is_floating_point())
        return fail(rows->source(),
                    "rows_per_beat must be a whole number, not " + decimal(rows->as_floating_point()->get()));
    if (!rows->is_integer())
        return fail(rows->source(), "rows_per_beat must be a whole number, not " + kindOf(*rows));
    // Kept in 64 bits until the range is checked: narrowing first could wrap a huge number into
    // the allowed range.
    const std::int64_t rowsPerBeat = rows->as_integer()->get();
    if (rowsPerBeat < 1 || rowsPerBeat > rowClock::MOST_ROWS_PER_BEAT)
        return fail(rows->source(), "rows_per_beat must be from 1 to " + std::to_string(rowClock::MOST_ROWS_PER_BEAT));

    // Both fields must be stored before the next test, because rowRate() computes from the
    // project's members.
    project.beatsPerMinute = beatsPerMinute;
    project.rowsPerBeat = static_cast<int>(rowsPerBeat);
    if (project.rowRate() < 1)
        return fail(rows->source(), "rows_per_beat * bpm / 60 makes less than one row a second");
    return true;
}

bool ProjectReader::readTrackFileBase(const toml::table& root, Project& project)
{
    // This default has to pass the plain-name test below as well: with the key absent there is no
    // node for the failure's place.
    project.trackFileBase = DEFAULT_TRACK_FILE_BASE;
    if (!readString(root, "track_files", project.trackFileBase, false))
        return false;
    // The track files belong in the project's folder: a base that names
    // another folder would have every save write there.
    const std::string& base = project.trackFileBase;
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..")
        return fail(root.get("track_files")->source(),
                    "track_files must be a plain name: the track files live beside " + std::string(PROJECT_FILE));
    return true;
}

// An absent key gives an empty array, a badly written one gives null with the failure already
// stored; callers need to stop only on null. The empty array is static so that the pointer
// outlives the call.
const toml::array* ProjectReader::tablesOf(const toml::table& root, std::string_view key)
{
    static const toml::array none;
    const toml::node* node = root.get(key);
    if (!node)
        return &none;
    const toml::array* entries = node->as_array();
    if (!entries || !entries->is_array_of_tables()) {
        fail(node->source(), std::string(key) + " must be written as [[" + std::string(key) + "]] tables");
        return nullptr;
    }
    return entries;
}

bool ProjectReader::readUniforms(const toml::table& root, Project& project)
{
    const toml::array* entries = tablesOf(root, "uniform");
    if (!entries)
        return false;
    for (const toml::node& entry : *entries) {
        // as_table() cannot be null here: tablesOf lets through only lists whose entries are all
        // tables.
        const toml::table& table = *entry.as_table();
        SharedUniform uniform;
        // Unknown keys come first, so "nam" is reported as the misspelling it is, not as a missing
        // name.
        if (!knownKeysOnly(table, "in [[uniform]]", {"name", "track"}) || !readString(table, "name", uniform.name, true)
            || !readString(table, "track", uniform.track, true))
            return false;
        if (uniform.name.empty())
            return fail(table.get("name")->source(), "a uniform needs a name");
        project.sharedUniforms.push_back(uniform);
    }
    return true;
}

bool ProjectReader::readScenes(const toml::table& root, Project& project)
{
    const toml::array* entries = tablesOf(root, "scene");
    if (!entries)
        return false;
    // Also reached when the key is absent, since tablesOf then returns its empty array; the place
    // is therefore the root table's.
    if (entries->empty())
        return fail(root.source(), "no [[scene]]: a demo needs at least one");
    for (const toml::node& entry : *entries) {
        const toml::table& table = *entry.as_table();
        SceneDefinition scene;
        if (!knownKeysOnly(table, "in [[scene]]", {"shader", "tracks", "name"}))
            return false;
        // Tested ahead of readPath, which would only say that the key is missing.
        if (!table.get("shader"))
            return fail(table.source(), "a [[scene]] needs a shader (its fragment shader file)");
        if (!readPath(table, "shader", scene.fragmentShader, true) || !readStrings(table, "tracks", scene.tracks)
            || !readString(table, "name", scene.name, false))
            return false;
        // The name is the group of the scene's tracks, "<name>:<uniform>".
        if (const toml::node* name = table.get("name");
            name && (scene.name.empty() || scene.name.find(':') != std::string::npos))
            return fail(name->source(), "name must be a name without ':' (the scene's tracks are <name>:<uniform>)");
        // Marks the scene for loadProject, which then fills its tracks. An explicit "tracks = []"
        // counts as given: that scene has no tracks of its own, and its shader is not asked.
        scene.tracksFromShader = !scene.name.empty() && !table.get("tracks");
        project.scenes.push_back(scene);
    }
    return true;
}

// Without a post table postShader keeps the value it had, and the read succeeds.
bool ProjectReader::readPost(const toml::table& root, Project& project)
{
    const toml::node* node = root.get("post");
    if (!node)
        return true;
    if (!node->is_table())
        return fail(node->source(), "post must be a [post] table, not " + kindOf(*node));
    const toml::table& post = *node->as_table();
    if (!knownKeysOnly(post, "in [post]", {"shader"}))
        return false;
    if (!post.get("shader"))
        return fail(post.source(), "[post] needs a shader (leave [post] out to show the picture unchanged)");
    return readPath(post, "shader", project.postShader, true);
}

bool ProjectReader::readLength(const toml::table& root, Project& project)
{
    const toml::node* node = root.get("length_rows");
    if (!node)
        return true;
    if (!node->is_integer())
        return fail(node->source(), "length_rows must be a whole number, not " + kindOf(*node));
    const std::int64_t rows = node->as_integer()->get();
    // The clock's rows are ints everywhere, and a demo needs at least one.
    if (rows < 1 || rows > std::int64_t(1) << 30)
        return fail(node->source(), "length_rows must be from 1 to " + std::to_string(std::int64_t(1) << 30));
    // The largest accepted value, 1073741824, fits a 32-bit int, so the cast loses nothing.
    project.lengthRows = static_cast<int>(rows);
    return true;
}

// The && chain fixes the order in which problems are found: a file with "bmp" for "bpm" is told of
// the unknown key, not of the missing one. On false the project is partly filled and must not be
// used.
bool ProjectReader::read(const toml::table& root, Project& project)
{
    // Set before the chain, because readString leaves it alone when the file has no scene_track.
    project.sceneTrack = DEFAULT_SCENE_TRACK;
    return knownKeysOnly(root, "at the top level",
                         {"music", "bpm", "rows_per_beat", "length_rows", "scene_track", "track_files", "uniform",
                          "scene", "post"})
        && readPath(root, "music", project.music, false) && readTempo(root, project) && readLength(root, project)
        && readString(root, "scene_track", project.sceneTrack, false) && readTrackFileBase(root, project)
        && readUniforms(root, project) && readScenes(root, project) && readPost(root, project);
}
}

// Computed anew on each call, so it follows any change to the two tempo fields.
int Project::rowRate() const
{
    return rowClock::rowRate(beatsPerMinute, rowsPerBeat);
}

// The frame's own uniforms first, then the shared ones in file order; complete only once every
// shared uniform has been read.
std::vector<std::string> Project::fedUniforms() const
{
    std::vector<std::string> fed(std::begin(frameUniform::ALL), std::end(frameUniform::ALL));
    for (const SharedUniform& uniform : sharedUniforms)
        fed.push_back(uniform.name);
    return fed;
}

// Names in order of first use, each once: the scene track, the shared uniforms' tracks, then the
// scenes'. After parseProject alone, scenes marked tracksFromShader still lack theirs.
std::vector<std::string> Project::trackNames() const
{
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        for (const std::string& known : names)
            if (known == name)
                return;
        names.push_back(name);
    };
    add(sceneTrack);
    for (const SharedUniform& uniform : sharedUniforms)
        add(uniform.track);
    for (const SceneDefinition& scene : scenes)
        for (const std::string& track : scene.tracks)
            add(track);
    return names;
}

// resRoot is joined by plain concatenation, so unless empty it must end in a slash. These values
// do not pass through ProjectReader, and none of its checks apply to them.
Project builtInProject(const std::string& resRoot)
{
    Project project;
    project.music = resRoot + song::MUSIC_FILE;
    project.beatsPerMinute = song::BEATS_PER_MINUTE;
    project.rowsPerBeat = song::ROWS_PER_BEAT;
    project.sceneTrack = song::ACTIVE_SCENE;
    project.trackFileBase = song::TRACK_FILE_BASE;
    project.sharedUniforms = {
        {"uPlasma", song::PLASMA}, {"uVertical", song::VERTICAL}, {"uDistance", song::DISTANCE}, {"uZoom", song::ZOOM}};
    // Shader first, then the scene's own tracks. The scenes have no name, and their tracks are
    // listed here rather than taken from the shader.
    project.scenes = {
        {resRoot + "shader/plasma3d_frag.glsl", {}},
        {resRoot + "shader/aaltojavittu.glsl", {song::WAVE_FIELD}},
        {resRoot + "shader/barfft_frag.glsl", {}},
    };
    project.postShader = resRoot + "shader/post_frag.glsl";
    return project;
}

// Opens no file: path serves for the places in messages and as the base for relative paths. Scenes
// marked tracksFromShader come back with no tracks yet.
Result<Project> parseProject(std::string_view text, const std::string& path)
{
    toml::parse_result parsed = toml::parse(text, path);
    ProjectReader reader(path);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        // The parser's words take the same way as the reader's own, so they too end up on one line
        // with a place.
        reader.fail(error.source(), std::string(error.description()));
        return failed(reader.problem());
    }
    Project read;
    if (!reader.read(parsed.table(), read))
        return failed(reader.problem());
    return read;
}

Result<Project> loadProject(const std::string& path)
{
    const Result<std::string> text = readRegularFile(path, MOST_PROJECT_FILE_BYTES);
    // Nothing was parsed, so the place names the file without a line.
    if (!text)
        return failed("cannot be read: " + text.error().reason, SourcePlace{path});
    Result<Project> read = parseProject(*text, path);
    if (!read)
        return read;
    // Has to follow the whole parse: fedUniforms() needs the complete list of shared uniforms,
    // wherever they stand in the file.
    for (SceneDefinition& scene : read->scenes)
        if (scene.tracksFromShader)
            scene.tracks = tracksFromShader(scene.name, scene.fragmentShader, read->fedUniforms());
    return read;
}

// An empty folder means the working directory and gives the bare file name; an empty result means
// there is no project file.
std::string projectFileIn(const std::string& folder)
{
    const fs::path file = folder.empty() ? fs::path(PROJECT_FILE) : fs::path(folder) / PROJECT_FILE;
    // With an error code the call does not throw: a folder that may not be searched gives a type
    // other than not_found. symlink_status does not follow links, so a dangling link counts as
    // present as well.
    std::error_code error;
    // Anything there but nothing at all is the project's, so a file that
    // cannot be read is reported rather than quietly replaced by the shipped demo.
    if (fs::symlink_status(file, error).type() == fs::file_type::not_found)
        return "";
    return file.string();
}

// The built-in project stands in for an absent file only; one that is there but broken comes back
// as a failure.
Result<Project> loadFolderProject(const std::string& folder, const std::string& resRoot)
{
    const std::string file = projectFileIn(folder);
    if (file.empty())
        return builtInProject(resRoot);
    return loadProject(file);
}
