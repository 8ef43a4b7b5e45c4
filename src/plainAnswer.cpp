/*
 * Writes an answer to standard output, completes its last line, flushes.
 */
#include "plainAnswer.h"

#include <cstdio>

void answer(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}
