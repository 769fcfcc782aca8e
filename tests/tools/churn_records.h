// Records that describe themselves, for tests where one process changes a
// table while another reads it: the record of code c at version v holds
// Code c, Note v, and a Name and Qty that follow from both. A reader that
// meets a record whose Name or Qty do not match its Code and Note has read
// a half-written or mixed-up record. Name and Qty move with the version, so
// a modify moves the record's keys in the name and quantity indexes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace testing_support {

// At most 15 characters; the word in front moves the key on each version,
// the letter case alternates for a case-insensitive index.
inline std::string ChurnName(int32_t code, int32_t version) {
    static const char* const kWords[] = {"fig", "kiwi", "pear", "plum", "lime", "date", "yam"};
    std::string word = kWords[static_cast<uint32_t>(code + version) % 7];
    if (version % 2 == 1) {
        for (char& c : word) c = static_cast<char>(c - 'a' + 'A');
    }
    char text[16];
    std::snprintf(text, sizeof text, "%s %05d", word.c_str(), code);
    return text;
}

// 0 to 100.
inline int32_t ChurnQty(int32_t code, int32_t version) { return (code * 7 + version * 31) % 101; }

}  // namespace testing_support
