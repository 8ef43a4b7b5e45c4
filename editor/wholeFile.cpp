/*
 * Writes the text under a temporary name and moves it into place only if the stream reports no
 * error.
 */
#include "wholeFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "messages.h"

bool replaceWholeFile(const std::string& path, const std::string& text, Messages& messages)
{
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename.
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        messages.report("cannot write " + path + ": " + std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
