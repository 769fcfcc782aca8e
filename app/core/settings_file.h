// The program's settings file "marketly.ini" as its windows use it: the whole
// file in memory from construction, written back whole when the object goes,
// also when it was only read (a missing file is then created). Each use lives
// inside one handler, so no other writer works on the file meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "app/core/font_string.h"
#include "platform/settings/ini_file.h"

namespace marketly {

class TSettingsFile : public platform::TMemIniFile {
public:
    explicit TSettingsFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}
    // Writes the file. A failure to write raises, unless another exception is
    // already on its way out, which then carries the failure.
    ~TSettingsFile() noexcept(false);

    TSettingsFile(const TSettingsFile&) = delete;
    TSettingsFile& operator=(const TSettingsFile&) = delete;

    // Reads a font key with the font's own string as the default; a value
    // that does not convert puts the font back as it was.
    void ReadFont(std::string_view section, std::string_view key, TFontSpec& font);
    void WriteFont(std::string_view section, std::string_view key, const TFontSpec& font);
};

}  // namespace marketly
