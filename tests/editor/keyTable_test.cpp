// The editor's key table is the one list of its keys: the README's table
// and the man page must say what it says, in its order, and no key may be
// bound twice (the second binding would never run).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "keyboard.h"
#include "process.h"
#include "programs.h"

namespace {
using Listed = std::vector<std::pair<std::string, std::string>>;

Listed fromTable()
{
    Listed listed;
    for (const KeyCommand& command : Keyboard::commands())
        listed.emplace_back(command.label, command.description);
    return listed;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string withoutBackticks(std::string text)
{
    std::erase(text, '`');
    return text;
}

// The rows of the README's table under "| key | what it does |", with the code marks taken off.
Listed fromReadme(const std::string& readme)
{
    Listed listed;
    std::istringstream in(readme);
    std::string line;
    while (std::getline(in, line) && line != "| key | what it does |") {}
    std::getline(in, line);  // the |---|---| line
    while (std::getline(in, line) && line.starts_with("|")) {
        size_t middle = line.find(" | ");
        listed.emplace_back(withoutBackticks(trimmed(line.substr(1, middle - 1))),
                            withoutBackticks(trimmed(line.substr(middle + 3, line.size() - middle - 4))));
    }
    return listed;
}

std::string unescapedRoff(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == 'e')) {
            plain += text[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The man page's KEYS section: each entry a .TP, a .B line with the keys and the text lines after it.
Listed fromManPage(const std::string& page)
{
    Listed listed;
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line) && line != ".SH KEYS") {}
    while (std::getline(in, line) && !line.starts_with(".SH")) {
        if (line == ".TP")
            continue;
        if (line.starts_with(".B \"") && line.ends_with("\"")) {
            listed.emplace_back(unescapedRoff(line.substr(4, line.size() - 5)), "");
        } else if (!listed.empty()) {
            std::string& text = listed.back().second;
            text += (text.empty() ? "" : " ") + unescapedRoff(line);
        } else {
            listed.emplace_back("(text before the first key)", line);
        }
    }
    return listed;
}

TEST(KeyTable, ReadmeListsExactlyTheTablesKeys)
{
    std::string readme = readFile(KELVANE_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(fromReadme(readme), fromTable());
}

TEST(KeyTable, ManPageListsExactlyTheTablesKeys)
{
    std::string page = readFile(KELVANE_SOURCE_DIR "/man/kelvane-edit.1");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(fromManPage(page), fromTable());
}

TEST(KeyTable, EveryKeyHasOneCommandAndEveryCommandAKeyLabelAndHelp)
{
    std::map<int, std::string> boundTo;
    for (const KeyCommand& command : Keyboard::commands()) {
        EXPECT_FALSE(command.keys.empty()) << command.label;
        EXPECT_FALSE(command.help.empty()) << command.label;
        EXPECT_NE(command.action, nullptr) << command.label;
        for (int key : command.keys) {
            auto [at, added] = boundTo.emplace(key, command.label);
            EXPECT_TRUE(added) << "key " << key << " is bound by \"" << at->second << "\" and \"" << command.label
                               << "\"";
        }
    }
}
}
