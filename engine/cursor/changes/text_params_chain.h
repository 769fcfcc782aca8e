// The data a chain of text-index parameter pages holds, read without regard
// to where the pages come from: the pages of an open table's index file, or
// the pages of an older table's index file that the upgrade reads raw.
//
// The data is a u32 word count at offset 0 of the first page's data area,
// then one item per word and one per character set, each a u32 length L and
// L bytes (a word's characters; the set's 32 bytes). No item straddles
// pages: a length, or the bytes after it, that does not fit in what is left
// of a page starts at offset 0 of the next page of the chain.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

// One page of a chain: its page type, its next link and its data area. Data
// is null for a page that cannot be read as part of a chain.
struct TTextParamsPageView {
    uint8_t Type = 0;
    int32_t Next = 0;
    const uint8_t* Data = nullptr;
};

// Gives the page of the number; the view stays valid until the next call.
using TTextParamsPageSource = std::function<TTextParamsPageView(int32_t page)>;

// Reads the stop words (added to the list as it is) and both character sets
// from the chain that starts at page first, every data area room bytes
// long. False when the chain does not hold them whole: a page of another
// type or one that cannot be read, a negative count or length, an item
// longer than a data area or past the chain's last page, a set that is not
// 32 bytes, or a page met twice. Raises only what the source raises.
bool ReadTextParamsChain(int32_t first, uint32_t room, const TTextParamsPageSource& source,
                         TLocaleStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars);

}  // namespace korvel
