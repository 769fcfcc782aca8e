#include "platform/text/cp1252.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform {

namespace {

// Code points of the bytes 0x80 to 0x9F. Below and above this range a byte
// is its own code point (ASCII and Latin-1). The five bytes Windows-1252 does
// not define keep the C1 control of their own value.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

constexpr uint8_t kReplacement = '?';

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        // Windows-1252 holds nothing beyond the Basic Multilingual Plane.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Decodes the UTF-8 sequence at text[pos] and advances pos past it. An
// ill-formed sequence yields nothing (returns false) and advances past its
// longest prefix that could still have begun a valid sequence, at least one
// byte: every such prefix becomes one replacement character, so a stray byte
// never swallows the valid text after it. Overlong forms, surrogates and
// values above U+10FFFF are ill-formed.
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& codePoint) {
    const uint8_t lead = static_cast<uint8_t>(text[pos++]);
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    int trailCount;
    uint8_t minSecond = 0x80;
    uint8_t maxSecond = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailCount = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailCount = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) minSecond = 0xA0;  // overlong below U+0800
        if (lead == 0xED) maxSecond = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailCount = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) minSecond = 0x90;  // overlong below U+10000
        if (lead == 0xF4) maxSecond = 0x8F;  // above U+10FFFF
    } else {
        return false;  // a trail byte, or a lead byte that is never valid
    }
    for (int i = 0; i < trailCount; ++i) {
        if (pos >= text.size()) return false;
        const uint8_t trail = static_cast<uint8_t>(text[pos]);
        const uint8_t low = i == 0 ? minSecond : 0x80;
        const uint8_t high = i == 0 ? maxSecond : 0xBF;
        if (trail < low || trail > high) return false;
        codePoint = (codePoint << 6) | (trail & 0x3F);
        ++pos;
    }
    return true;
}

}  // namespace

char32_t Cp1252ToUnicode(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControlRange[byte - 0x80];
    return byte;
}

uint8_t UnicodeToCp1252(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<uint8_t>(codePoint);
    for (size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    }
    return kReplacement;
}

namespace {

// Text of bytes below 0x80 only reads the same in Windows-1252 and UTF-8.
bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
    // Most names are plain ASCII: no conversion, one copy.
    if (IsAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    if (IsAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t codePoint;
        const bool valid = DecodeUtf8(text, pos, codePoint);
        out += static_cast<char>(valid ? UnicodeToCp1252(codePoint) : kReplacement);
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Every Windows-1252 character lies in the Basic Multilingual Plane: one UTF-16 unit each.
    for (char c : text) out += static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;  // a character beyond the plane: one replacement for the pair
            out += static_cast<char>(kReplacement);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += static_cast<char>(kReplacement);
        } else {
            out += static_cast<char>(UnicodeToCp1252(unit));
        }
    }
    return out;
}

}  // namespace platform
