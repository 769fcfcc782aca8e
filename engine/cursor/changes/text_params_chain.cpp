#include "engine/cursor/changes/text_params_chain.h"

#include <cstring>
#include <set>
#include <string>

#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

bool ReadTextParamsChain(int32_t first, uint32_t room, const TTextParamsPageSource& source,
                         TLocaleStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
    // A chain that leads back to one of its pages would be read round and
    // round for as long as the count asks.
    std::set<int32_t> visited;
    TTextParamsPageView page;
    const auto enter = [&](int32_t number) {
        if (number <= 0 || !visited.insert(number).second) return false;
        page = source(number);
        return page.Data != nullptr && page.Type == kPageTextParams;
    };
    if (room < 4 || !enter(first)) return false;
    const int32_t count = GetI32(page.Data);
    if (count < 0) return false;
    uint32_t offset = 4;

    // Moves to the next page of the chain when `need` bytes do not fit.
    const auto makeRoom = [&](uint32_t need) {
        if (offset + need <= room) return true;
        offset = 0;
        return enter(page.Next);
    };
    const auto readItem = [&](std::string& item) {
        if (!makeRoom(4)) return false;
        const int32_t length = GetI32(page.Data + offset);
        offset += 4;
        if (length < 0 || static_cast<uint32_t>(length) > room) return false;
        if (!makeRoom(static_cast<uint32_t>(length))) return false;
        item.assign(reinterpret_cast<const char*>(page.Data + offset), static_cast<size_t>(length));
        offset += static_cast<uint32_t>(length);
        return true;
    };

    std::string item;
    for (int32_t i = 0; i < count; ++i) {
        if (!readItem(item)) return false;
        stopWords.Add(item);
    }
    for (TCharSet* set : {&spaceChars, &includeChars}) {
        if (!readItem(item) || item.size() != set->size()) return false;
        std::memcpy(set->data(), item.data(), set->size());
    }
    return true;
}

}  // namespace korvel
