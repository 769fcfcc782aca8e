#include "app/widgets/qt_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/text/cp1252.h"

namespace marketly {

QString ToQt(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<qsizetype>(text.size());
    // Windows-1252 differs from Latin-1 only in the bytes 0x80 to 0x9F: a text without them is its own
    // Latin-1, which Qt widens many bytes at a time. The grid converts every cell it paints, so most
    // texts take this way.
    if (std::none_of(bytes, bytes + size, [](uint8_t byte) { return byte >= 0x80 && byte <= 0x9F; }))
        return QString::fromLatin1(text.data(), size);
    QString out(size, Qt::Uninitialized);
    QChar* units = out.data();
    // Every Windows-1252 character lies in the Basic Multilingual Plane: one UTF-16 unit each.
    for (qsizetype i = 0; i < size; ++i)
        units[i] = QChar(static_cast<char16_t>(platform::Cp1252ToUnicode(bytes[i])));
    return out;
}

std::string FromQt(const QString& text) {
    return platform::Utf16ToCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                       static_cast<size_t>(text.size())));
}

}  // namespace marketly
