// The text index's parameters: its stop words and its space and include
// character sets, kept in memory by the cursor and stored on a chain of
// parameter pages (type 4) whose first page is the text index's parameter
// page in the index-file header.
//
// The layout of the chain's data is given in text_params_chain.h, whose
// reader this file shares with the upgrade of older tables.
// Pages past the last one used stay linked and unused.

#include "engine/cursor/changes/text_index_params.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/changes/text_params_chain.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

constexpr size_t kCharSetSize = sizeof(TCharSet);
constexpr size_t kMaxStopWordLength = 255;

// Adds the words in their order to the empty list `sorted` (its locale set). Every table made passes
// the same default words on the same few locales: the last lists made are kept, and a call with the
// same words in the same order on the same locale copies the list made then.
void SortStopWords(const TLocaleStringList& words, TLocaleStringList& sorted) {
    struct TSorted {
        std::vector<std::string> words;
        TLocaleStringList list;
    };
    constexpr size_t kKeptLists = 4;
    static std::mutex keptLock;
    static auto* const kept = new std::vector<TSorted>;
    const auto sameWords = [&words](const std::vector<std::string>& other) {
        if (other.size() != static_cast<size_t>(words.Count())) return false;
        for (int32_t i = 0; i < words.Count(); ++i) {
            if (other[static_cast<size_t>(i)] != words.Strings(i)) return false;
        }
        return true;
    };
    {
        std::lock_guard<std::mutex> guard(keptLock);
        for (const TSorted& entry : *kept) {
            if (entry.list.GetLocaleId() == sorted.GetLocaleId() && sameWords(entry.words)) {
                sorted = entry.list;
                return;
            }
        }
    }
    TSorted entry;
    for (int32_t i = 0; i < words.Count(); ++i) {
        entry.words.push_back(words.Strings(i));
        sorted.Add(words.Strings(i));
    }
    entry.list = sorted;
    std::lock_guard<std::mutex> guard(keptLock);
    if (kept->size() >= kKeptLists) kept->erase(kept->begin());
    kept->push_back(std::move(entry));
}

}  // namespace

// ---- Loading and storing -----------------------------------------------------------

void TTextIndexParams::LoadTextIndexParams() {
    if (params_.Loaded) return;
    ReadTextIndexParams();
    params_.Loaded = true;
}

void TTextIndexParams::ReadTextIndexParams() {
    params_.StopWords.Clear();
    params_.StopWords.SetLocaleId(cursor_.LocaleId());
    params_.SpaceChars.fill(0);
    params_.IncludeChars.fill(0);
    const int32_t first = cursor_.Table()->IndexFile().GetParamsPage(kTextIndexNumber);
    if (first == 0) {
        TDataEngine::GetDefaultTextIndexParams(params_.StopWords, params_.SpaceChars, params_.IncludeChars);
        params_.Changed = false;
        return;
    }

    // One page of the chain held at a time, given back when the next is read.
    TPage* page = nullptr;
    platform::TOnExit release([this, &page] { pages_.ReleasePage(page); });
    const uint32_t room = cursor_.Table()->IndexFile().GetBufferDataSize();
    const auto source = [&](int32_t number) {
        TPage* read = pages_.ReadTextParamsPage(number);
        pages_.ReleasePage(page);
        page = read;
        if (page->DataSize() < room) return TTextParamsPageView{};
        return TTextParamsPageView{page->GetPageType(), page->GetNextPage(), page->Data()};
    };
    if (!ReadTextParamsChain(first, room, source, params_.StopWords, params_.SpaceChars,
                             params_.IncludeChars)) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    params_.Changed = false;
}

void TTextIndexParams::SetTextIndexParams(const TLocaleStringList* stopWords, const TCharSet& spaceChars,
                                          const TCharSet& includeChars) {
    params_.StopWords.Clear();
    params_.StopWords.SetLocaleId(cursor_.LocaleId());
    if (stopWords != nullptr) SortStopWords(*stopWords, params_.StopWords);
    params_.SpaceChars = spaceChars;
    params_.IncludeChars = includeChars;
    params_.Changed = true;
    params_.Loaded = true;
}

void TTextIndexParams::WriteTextIndexParams() {
    if (!params_.Changed || cursor_.Table() == nullptr) return;
    TIndexFile& file = cursor_.Table()->IndexFile();
    TPage* page = nullptr;
    platform::TOnExit release([this, &page] { pages_.ReleasePage(page); });
    const int32_t first = file.GetParamsPage(kTextIndexNumber);
    if (first == 0) {
        page = pages_.AllocateTextParamsPage();
        file.SetParamsPage(kTextIndexNumber, static_cast<int32_t>(page->BufferNumber()));
    } else {
        page = pages_.ReadTextParamsPage(first);
    }
    page->SetPageType(kPageTextParams);
    page->SetFullDataSize();
    const uint32_t room = page->GetPageDataSize();
    std::memset(page->Data(), 0, room);
    page->SetModified(true);
    uint32_t offset = 0;

    // Moves to the chain's next page, or a new one, when `need` bytes do
    // not fit in what is left of this one.
    auto makeRoom = [&](uint32_t need) {
        if (offset + need <= room) return;
        TPage* following = nullptr;
        const int32_t next = page->GetNextPage();
        if (next != 0) {
            following = pages_.ReadTextParamsPage(next);
        } else {
            following = pages_.AllocateTextParamsPage();
            page->SetNextPage(static_cast<int32_t>(following->BufferNumber()));
            page->SetModified(true);
        }
        pages_.ReleasePage(page);
        page = following;
        page->SetPageType(kPageTextParams);
        page->SetFullDataSize();
        std::memset(page->Data(), 0, room);
        page->SetModified(true);
        offset = 0;
    };
    auto writeItem = [&](const void* data, uint32_t length) {
        makeRoom(4);
        PutI32(page->Data() + offset, static_cast<int32_t>(length));
        offset += 4;
        makeRoom(length);
        std::memcpy(page->Data() + offset, data, length);
        offset += length;
    };

    PutI32(page->Data(), params_.StopWords.Count());
    offset = 4;
    const uint32_t longestWord = std::min<uint32_t>(static_cast<uint32_t>(kMaxStopWordLength), room);
    for (int32_t i = 0; i < params_.StopWords.Count(); ++i) {
        const std::string& word = params_.StopWords.Strings(i);
        writeItem(word.data(), std::min<uint32_t>(static_cast<uint32_t>(word.size()), longestWord));
    }
    writeItem(params_.SpaceChars.data(), kCharSetSize);
    writeItem(params_.IncludeChars.data(), kCharSetSize);
    params_.Changed = false;
}

const TLocaleStringList& TTextIndexParams::GetStopWords() {
    LoadTextIndexParams();
    return params_.StopWords;
}

TCharSet TTextIndexParams::GetSpaceChars() {
    LoadTextIndexParams();
    return params_.SpaceChars;
}

TCharSet TTextIndexParams::GetIncludeChars() {
    LoadTextIndexParams();
    return params_.IncludeChars;
}

}  // namespace korvel
