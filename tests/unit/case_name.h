// case_name.h - test names for the cases of a table.
//
// A case's description stays in its table and in every failure message; its
// test name is the first words of it, cut at a word before 24 characters and
// then numbered, so that ctest's lines (which pad every name to the longest)
// stay within 120 columns.
#pragma once

#include <cctype>
#include <string>

inline std::string case_name(const std::string& description, size_t index) {
    constexpr size_t kLimit = 24;
    std::string n;
    for (char c : description) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (n.size() <= kLimit) return n;
    size_t cut = n.rfind('_', kLimit);
    n.resize(cut == std::string::npos || cut == 0 ? kLimit : cut);
    return n + "_" + std::to_string(index);
}
