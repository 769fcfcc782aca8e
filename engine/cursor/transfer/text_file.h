// TTextFile: a file of delimited text that an import reads or an export writes, opened through the
// engine's file registry for the length of one transfer and closed by its destructor, also when the
// transfer fails. Failures raise the engine error of the file layer with the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

class TBaseFile;
class TDataEngine;

class TTextFile {
public:
    // Opens the file for reading, or creates (empties) it for writing. 11010 for a missing file,
    // 11013 for one that may not be opened, and the other codes of the file layer.
    TTextFile(TDataEngine& engine, std::string_view databaseName, std::string_view name, bool create);
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    // The size in bytes; the next read starts at the beginning again.
    int64_t Size();
    // Reads up to count bytes at the position; the bytes read (0 at the end). 9217 on failure.
    size_t Read(char* buffer, size_t count);
    // Writes all count bytes at the position. 9218 on failure.
    void Write(const char* data, size_t count);

private:
    TDataEngine& engine_;
    std::string databaseName_;
    std::string name_;
    TBaseFile* file_ = nullptr;
    int32_t handle_ = 0;
};

}  // namespace korvel
