// Whole files as bytes, and little-endian reads and writes at an offset, for
// tests that read a file's layout back on their own or damage it on purpose.
// Offsets are checked (`at`), so a test reading past the end fails instead of
// reading garbage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

using TBytes = std::vector<uint8_t>;

inline TBytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's whole content.
inline void WriteFileBytes(const std::string& path, const TBytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t U16(const TBytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t U32(const TBytes& b, size_t at) { return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16); }
inline int32_t I32(const TBytes& b, size_t at) { return static_cast<int32_t>(U32(b, at)); }

inline void Put16(TBytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(TBytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Every file of a table in the folder (the files whose name without its
// extension is the table's), by file name, as the disk holds them: how a
// test shows a failed change left the table byte for byte as it was.
inline std::map<std::string, TBytes> ReadTableFiles(const std::string& folder, std::string_view table) {
    std::map<std::string, TBytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().stem() == table) files[entry.path().filename()] = ReadFileBytes(entry.path());
    }
    return files;
}

// Whether the bytes hold `needle` anywhere: how a test shows a text was or
// was not written in clear.
inline bool Contains(const TBytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace testing_support
