// One locale that tables may use: its Windows locale id, English language
// name, abbreviation and the 256-byte sort table built from it on first use.
// The engine holds the list of them ("ANSI Standard", id 0, first).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace korvel {

using TSortTable = std::array<uint8_t, 256>;

class TDataLocale {
public:
    TDataLocale(uint32_t localeId, std::string name, std::string abbreviation)
        : localeId_(localeId), name_(std::move(name)), abbreviation_(std::move(abbreviation)) {}

    uint32_t LocaleID() const { return localeId_; }
    const std::string& Name() const { return name_; }
    const std::string& Abbreviation() const { return abbreviation_; }

    // Entry k is the character at sort position k: characters 0 to 30 keep
    // their places, 31 to 255 are ordered by the locale's character
    // comparison (code order for id 0, so that table is the identity).
    // Built once, on the first call; safe to call from several threads.
    const TSortTable& GetSortTable() const;

private:
    uint32_t localeId_;
    std::string name_;
    std::string abbreviation_;
    mutable std::once_flag sortTableOnce_;
    mutable TSortTable sortTable_{};
};

}  // namespace korvel
