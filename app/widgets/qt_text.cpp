#include "app/widgets/qt_text.h"

#include "platform/text/cp1252.h"

namespace marketly {

QString ToQt(std::string_view text) {
    const std::u16string wide = platform::Cp1252ToUtf16(text);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string FromQt(const QString& text) {
    return platform::Utf16ToCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                       static_cast<size_t>(text.size())));
}

}  // namespace marketly
