#include "app/core/settings_file.h"

#include <exception>

#include "platform/base/exceptions.h"

namespace marketly {

TSettingsFile::~TSettingsFile() noexcept(false) {
    if (std::uncaught_exceptions() == 0) {
        UpdateFile();
        return;
    }
    try {
        UpdateFile();
    } catch (const platform::Exception&) {
        // The exception already unwinding reaches the user; a second one here
        // would end the program.
    }
}

void TSettingsFile::ReadFont(std::string_view section, std::string_view key, TFontSpec& font) {
    const std::string current = FontToString(font);
    try {
        StringToFont(ReadString(section, key, current), font);
    } catch (const platform::EConvertError&) {
        StringToFont(current, font);
    }
}

void TSettingsFile::WriteFont(std::string_view section, std::string_view key, const TFontSpec& font) {
    WriteString(section, key, FontToString(font));
}

}  // namespace marketly
