/*
 * Finds the float uniforms a shader declares by scanning its text, and turns them into track
 * names. The assembled source is stripped of comments and preprocessor lines, then cut into
 * statements at semicolons and braces, and each statement is split into tokens that are searched
 * for a uniform of type float. Those tokens are views into the stripped text, so it must outlive
 * them; the names handed back are copies.
 */
#include "shaderUniforms.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "shaderSource.h"

namespace {
// The text with its comments and preprocessor lines blanked out, so only
// declarations remain to be read.
std::string withoutCommentsAndDirectives(const std::string& source)
{
    std::string kept;
    kept.reserve(source.size());
    bool lineStart = true;
    for (size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0 || (lineStart && source[i] == '#')) {
            const size_t end = source.find('\n', i);
            // Stops on the newline, not past it, so the next pass copies it and marks a new line
            // start.
            i = end == std::string::npos ? source.size() : end;
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            const size_t end = source.find("*/", i + 2);
            i = end == std::string::npos ? source.size() : end + 2;
            kept += ' ';
            continue;
        }
        const char c = source[i++];
        kept += c;
        if (c == '\n')
            lineStart = true;
        else if (c != ' ' && c != '\t')
            lineStart = false;
    }
    return kept;
}

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Identifiers and single punctuation characters.
std::vector<std::string_view> tokens(std::string_view text)
{
    std::vector<std::string_view> found;
    for (size_t i = 0; i < text.size();) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (isIdentifierChar(text[i])) {
            size_t end = i;
            // Taking the dot in keeps a number such as `1.5` in one token.
            while (end < text.size() && (isIdentifierChar(text[end]) || text[end] == '.'))
                ++end;
            found.push_back(text.substr(i, end - i));
            i = end;
        } else {
            found.push_back(text.substr(i++, 1));
        }
    }
    return found;
}

constexpr std::string_view PRECISIONS[] = {"highp", "mediump", "lowp"};

// The names one `uniform float ...;` statement declares, past its type.
void declaredNames(const std::vector<std::string_view>& statement, size_t afterType, std::vector<std::string>& names)
{
    int depth = 0;  // inside an initializer's parentheses, a comma is not a new declarator
    bool expectName = true;
    for (size_t i = afterType; i < statement.size(); ++i) {
        const std::string_view token = statement[i];
        if (token == "(")
            ++depth;
        else if (token == ")")
            --depth;
        else if (token == "," && depth == 0)
            expectName = true;
        else if (expectName) {
            // What follows a name is passed over until the next comma at depth 0: `a = max(1.0,
            // 2.0), b` yields a and b, because the comma inside max is at depth 1.
            expectName = false;
            const bool array = i + 1 < statement.size() && statement[i + 1] == "[";
            if (!array && !token.empty() && isIdentifierChar(token.front())
                && std::find(names.begin(), names.end(), token) == names.end())
                names.emplace_back(token);
        }
    }
}
}

std::vector<std::string> declaredFloatUniforms(const std::string& assembledSource)
{
    const std::string code = withoutCommentsAndDirectives(assembledSource);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < code.size()) {
        // Braces end a statement too, so `uniform Block { float a; }` falls into `uniform Block`,
        // whose type is not float, and `float a`, which has no uniform. With no delimiter left,
        // min turns npos into the text's length and the loop ends after this piece.
        const size_t end = std::min(code.find_first_of(";{}", start), code.size());
        const std::vector<std::string_view> statement = tokens(std::string_view(code).substr(start, end - start));
        start = end + 1;
        // Searched for anywhere in the statement, since a layout qualifier may stand before it.
        const auto uniform = std::find(statement.begin(), statement.end(), "uniform");
        if (uniform == statement.end())
            continue;
        auto type = uniform + 1;
        while (type != statement.end()
               && std::find(std::begin(PRECISIONS), std::end(PRECISIONS), *type) != std::end(PRECISIONS))
            ++type;
        if (type != statement.end() && *type == "float")
            declaredNames(statement, static_cast<size_t>(type - statement.begin()) + 1, names);
    }
    return names;
}

std::vector<std::string> tracksFromShader(const std::string& group, const std::string& fragmentPath,
                                          const std::vector<std::string>& fed)
{
    // A failed read comes back as empty text, which declares no names, so it needs no branch of
    // its own.
    const std::string source = assembleShaderSource(fragmentPath, readShaderFile, false);
    std::vector<std::string> tracks;
    for (const std::string& name : declaredFloatUniforms(source))
        if (std::find(fed.begin(), fed.end(), name) == fed.end())
            tracks.push_back(group + ":" + name);
    return tracks;
}
