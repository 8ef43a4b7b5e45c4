#pragma once

#include <charconv>
#include <string_view>

// A number that is the whole of a text ("42", not "42x", " 42" or ""), in
// the C locale whatever the process's, within its type's range: how every
// program reads a number a person, a file or Slurm wrote.
template <typename Number> bool readWholeNumber(std::string_view text, Number& number)
{
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && stop == text.data() + text.size() && error == std::errc();
}
