// The hook setters and the dispatch operations of TDataEngine that are not cipher or compression
// (those sit in data_engine.cpp and table_file_copy.cpp with their built-in code), word splitting
// for full-text indexes, the default full-text parameters and the custom-function definitions.

#include "engine/storage/core/engine_hooks.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/locale_string_list.h"
#include "platform/base/exceptions.h"

namespace korvel {

namespace {

// The parameter pairs end exactly at the block's end: parameter 63, the last of 64, takes bytes
// 132 + 126 = 258 and 259 of the 260.
constexpr size_t kNameOffset = 0;
constexpr size_t kResultTypeOffset = 129;
constexpr size_t kResultSubtypeOffset = 130;
constexpr size_t kParamCountOffset = 131;
constexpr size_t kParamsOffset = 132;

// A word list keeps a word's number in the item's object slot.
void* NumberAsObject(size_t number) { return reinterpret_cast<void*>(static_cast<uintptr_t>(number)); }

// Marks a session as running event code while a hook runs and takes the mark away again when the
// hook ends, however it ends, unless the session carried the mark already.
class TLocalContextMark {
public:
    // Accepts a null session. When one hook's code sets off another on the same session, the inner
    // object holds null, so its end leaves the mark standing for the rest of the outer hook.
    explicit TLocalContextMark(TSessionLocalContext* session)
        : session_(session != nullptr && !session->LocalContext() ? session : nullptr) {
        if (session_ != nullptr) session_->SetLocalContext(true);
    }
    ~TLocalContextMark() {
        if (session_ != nullptr) session_->SetLocalContext(false);
    }
    // Not copyable: the first copy to go would take the mark away while the hook still runs.
    TLocalContextMark(const TLocalContextMark&) = delete;
    TLocalContextMark& operator=(const TLocalContextMark&) = delete;

private:
    TSessionLocalContext* const session_;  // null when there is nothing to undo
};

}  // namespace

// ---- Defaults and definitions ------------------------------------------------

TCharSet DefaultTextIndexSpaceChars() {
    TCharSet set{};
    // Starts at 1, so the zero byte is in neither default set; SplitTextIntoWords drops such a
    // byte without ending the word.
    for (int c = 1; c <= 32; ++c) CharSetInclude(set, static_cast<uint8_t>(c));
    for (const char c : std::string_view("*+,-./:;<=>\\`")) CharSetInclude(set, static_cast<uint8_t>(c));
    return set;
}

TCharSet DefaultTextIndexIncludeChars() {
    TCharSet set{};
    for (int c = 'A'; c <= 'Z'; ++c) CharSetInclude(set, static_cast<uint8_t>(c));
    for (int c = 'a'; c <= 'z'; ++c) CharSetInclude(set, static_cast<uint8_t>(c));
    for (int c = '0'; c <= '9'; ++c) CharSetInclude(set, static_cast<uint8_t>(c));
    CharSetInclude(set, '_');
    // The counter is an int because the codes go past the range of a signed char. Code 255 stays
    // outside both default sets and is dropped from words.
    for (int c = 128; c <= 254; ++c) CharSetInclude(set, static_cast<uint8_t>(c));
    return set;
}

// Undoes NumberAsObject. The caller must know which number the list was filled with, for the entry
// itself does not tell a count from a position.
size_t TextIndexWordNumber(const TLocaleStringList& words, int32_t index) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(words.Objects(index)));
}

// DecodeCustomFunctionDefinition gives back an equal definition as long as the name has at most
// 128 characters.
TCustomFunctionBlock EncodeCustomFunctionDefinition(const TCustomFunctionDefinition& definition) {
    // Must come before any write: parameter 64, the 65th, would land on bytes 260 and 261, past
    // the block, and the count byte would break the layout's limit.
    if (definition.Params.size() > kMaxCustomFunctionParams) {
        platform::DatabaseError("Too many parameters for function '" + definition.Name + "'");
    }
    // Zeroes the whole block, which is what leaves the rest of the name field and the unused
    // parameter pairs at zero.
    TCustomFunctionBlock block{};
    // Two names that differ only after character 128 become the same name in their blocks.
    const size_t nameLength = std::min(definition.Name.size(), kMaxCustomFunctionNameLength);
    block[kNameOffset] = static_cast<uint8_t>(nameLength);
    std::copy_n(definition.Name.begin(), nameLength, block.begin() + kNameOffset + 1);
    block[kResultTypeOffset] = definition.Result.Type;
    block[kResultSubtypeOffset] = definition.Result.Subtype;
    block[kParamCountOffset] = static_cast<uint8_t>(definition.Params.size());
    for (size_t i = 0; i < definition.Params.size(); ++i) {
        block[kParamsOffset + 2 * i] = definition.Params[i].Type;
        block[kParamsOffset + 2 * i + 1] = definition.Params[i].Subtype;
    }
    return block;
}

TCustomFunctionDefinition DecodeCustomFunctionDefinition(const TCustomFunctionBlock& block) {
    TCustomFunctionDefinition definition;
    // The length is limited before it is used as an end position, so the name cannot run on into
    // the result type at 129.
    const size_t nameLength = std::min<size_t>(block[kNameOffset], kMaxCustomFunctionNameLength);
    definition.Name.assign(block.begin() + kNameOffset + 1, block.begin() + kNameOffset + 1 + nameLength);
    definition.Result = {block[kResultTypeOffset], block[kResultSubtypeOffset]};
    const size_t paramCount = std::min<size_t>(block[kParamCountOffset], kMaxCustomFunctionParams);
    definition.Params.reserve(paramCount);
    for (size_t i = 0; i < paramCount; ++i) {
        definition.Params.push_back({block[kParamsOffset + 2 * i], block[kParamsOffset + 2 * i + 1]});
    }
    return definition;
}

// ---- Setters -------------------------------------------------------------------

void TDataEngine::SetCryptoInitHook(TCryptoInitHook hook) { hooks_.CryptoInit = std::move(hook); }
void TDataEngine::SetEncryptBlockHook(TCipherBlockHook hook) { hooks_.EncryptBlock = std::move(hook); }
void TDataEngine::SetDecryptBlockHook(TCipherBlockHook hook) { hooks_.DecryptBlock = std::move(hook); }
void TDataEngine::SetCryptoResetHook(TCryptoResetHook hook) { hooks_.CryptoReset = std::move(hook); }
void TDataEngine::SetCompressHook(TCompressHook hook) { hooks_.Compress = std::move(hook); }
void TDataEngine::SetDecompressHook(TDecompressHook hook) { hooks_.Decompress = std::move(hook); }
void TDataEngine::SetTextIndexFilterHook(TTextIndexFilterHook hook) {
    hooks_.TextIndexFilter = std::move(hook);
}
void TDataEngine::SetTextIndexTokenFilterHook(TTokenFilterHook hook) {
    hooks_.TextIndexTokenFilter = std::move(hook);
}
void TDataEngine::SetCustomFunctionHook(TCustomFunctionHook hook) { hooks_.CustomFunction = std::move(hook); }
// Only stores the hook; the definitions are read when LoadCustomFunctions is called.
void TDataEngine::SetFunctionListHook(TFunctionListHook hook) { hooks_.FunctionList = std::move(hook); }
void TDataEngine::SetTriggerHook(TTriggerHook hook) { hooks_.Trigger = std::move(hook); }
void TDataEngine::SetTriggerErrorHook(TTriggerErrorHook hook) { hooks_.TriggerError = std::move(hook); }

// ---- Full-text filters and word splitting ------------------------------------------

// The filters only refine what goes into an index: a failing filter must not stop the indexing,
// so the text goes in as it is and every word is kept.
std::optional<std::string> TDataEngine::DoTextIndexFilter(std::string_view tableName,
                                                          std::string_view fieldName,
                                                          std::string_view text) const {
    // An empty result tells the caller to go on with the text it already has, which also saves a
    // copy when no filter is installed.
    if (!hooks_.TextIndexFilter) return std::nullopt;
    // The hook edits a copy, so one that throws halfway leaves no half-changed text behind.
    std::string filtered(text);
    try {
        hooks_.TextIndexFilter(tableName, fieldName, filtered);
    } catch (...) {
        return std::nullopt;
    }
    return filtered;
}

bool TDataEngine::DoTokenFilter(std::string_view tableName, std::string_view fieldName,
                                std::string_view word) const {
    if (!hooks_.TextIndexTokenFilter) return true;
    bool include = true;
    try {
        hooks_.TextIndexTokenFilter(tableName, fieldName, include, word);
    } catch (...) {
        // Ignores whatever the hook put into include before it threw.
        return true;
    }
    return include;
}

// Fills words with the distinct words of text, each with its count or the byte offset where it
// first starts. With the default sets and no token filter, "the cat the" gives "the" 2 and "cat" 1
// when counting, else "the" 0 and "cat" 4. A character in neither set vanishes without ending the
// word, so "don't" becomes "dont". Neither DoTextIndexFilter nor the stop words are applied here;
// that is left to the caller.
void TDataEngine::SplitTextIntoWords(std::string_view tableName, std::string_view fieldName,
                                     std::string_view text, TLocaleStringList& words,
                                     const TCharSet& spaceChars, const TCharSet& includeChars,
                                     bool countWords, bool wildcards, size_t maxWordLength) const {
    words.Clear();
    std::string word;
    word.reserve(maxWordLength);
    size_t wordStart = 0;
    const auto emit = [&] {
        // Separators in a row, or at either end of the text, end a word that never began.
        if (word.empty()) return;
        if (DoTokenFilter(tableName, fieldName, word)) {
            int32_t index = 0;
            if (!words.Find(word, index)) {
                // Without counting, a repeated word changes nothing, so the position of its first
                // occurrence stays.
                words.Add(word, NumberAsObject(countWords ? 1 : wordStart));
            } else if (countWords) {
                // The list cannot change an item's object in place: the entry is replaced by one
                // with the next count, keeping the text of the word's first occurrence.
                const size_t count = std::min(TextIndexWordNumber(words, index) + 1, kMaxTextIndexWordCount);
                // Has to be a copy, taken before Delete removes the entry it comes from.
                const std::string kept = words.Strings(index);
                words.Delete(index);
                words.Add(kept, NumberAsObject(count));
            }
        }
        // Runs for rejected words too; otherwise the next word would be appended to the rejected
        // one.
        word.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        // An asterisk is a separator in the default set; with wildcards on it becomes part of the
        // word, so "comp*" stays whole.
        const bool wildcard = wildcards && c == '*';
        // The separator test comes first, so a character in both sets ends the word.
        if (CharSetContains(spaceChars, c) && !wildcard) {
            emit();
        } else if ((wildcard || CharSetContains(includeChars, c)) && word.size() < maxWordLength) {
            // Set at the first character kept, not at the last separator: for "'cat" with the
            // default sets the position is 1. Once the word is full, further characters are
            // dropped up to the next separator: with a limit of 4, "abcdef" gives "abcd" and no
            // second word "ef".
            if (word.empty()) wordStart = i;
            word.push_back(static_cast<char>(c));
        }
    }
    // The last word has no separator after it to end it.
    emit();
}

void TDataEngine::GetDefaultTextIndexParams(TLocaleStringList& stopWords, TCharSet& spaceChars,
                                            TCharSet& includeChars) {
    // Every table made, and every cursor that reads a table without text-index parameters, asks for
    // the default words sorted on its locale: the sorted list is made once per locale and copied.
    static std::mutex sortedLock;
    // Never deleted, so the map is not destroyed at program exit and a late call still finds it.
    static auto* const sorted = new std::map<uint32_t, TLocaleStringList>;
    // The cached list replaces the caller's, so only an empty list may take this path; one that
    // already holds words keeps them and gets the defaults added.
    if (stopWords.Count() == 0) {
        std::lock_guard<std::mutex> guard(sortedLock);
        auto found = sorted->find(stopWords.GetLocaleId());
        if (found == sorted->end()) {
            TLocaleStringList words;
            // Set before the words are added, so that they are sorted on this locale.
            words.SetLocaleId(stopWords.GetLocaleId());
            for (const std::string_view word : kDefaultStopWords) words.Add(word);
            // The list enters the map only when complete; if adding a word throws, the next call
            // builds it afresh.
            found = sorted->emplace(stopWords.GetLocaleId(), std::move(words)).first;
        }
        // Copied while the lock is still held, as other threads may be using the map.
        stopWords = found->second;
    } else {
        for (const std::string_view word : kDefaultStopWords) stopWords.Add(word);
    }
    spaceChars = DefaultTextIndexSpaceChars();
    includeChars = DefaultTextIndexIncludeChars();
}

// ---- Custom functions ----------------------------------------------------------------

void TDataEngine::LoadCustomFunctions() {
    // Comes first, so without a list hook, or when the hook throws, the table is empty and does
    // not keep the earlier functions.
    ClearCustomFunctions();
    if (!hooks_.FunctionList) return;
    std::vector<TCustomFunctionBlock> entries;
    hooks_.FunctionList(entries, kMaxCustomFunctions);
    // The hook is told the maximum but could append more; the surplus is ignored.
    const size_t count = std::min(entries.size(), kMaxCustomFunctions);
    // Built aside and moved in whole, so a failure on the way never leaves part of a list in use.
    std::vector<std::unique_ptr<const TCustomFunctionDefinition>> table;
    table.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        table.push_back(
            std::make_unique<const TCustomFunctionDefinition>(DecodeCustomFunctionDefinition(entries[i])));
    }
    customFunctions_ = std::move(table);
}

void TDataEngine::ClearCustomFunctions() { customFunctions_.clear(); }

// The table owns the result: the pointer is dead after the next LoadCustomFunctions or
// ClearCustomFunctions. Of several functions with the same name, the first in the hook's order is
// found.
const TCustomFunctionDefinition* TDataEngine::FindCustomFunction(std::string_view name) const {
    for (const auto& definition : customFunctions_) {
        if (SameNameIgnoringCase(definition->Name, name)) return definition.get();
    }
    return nullptr;
}

// An empty result means either that no hook is installed or that the hook gave no value. Unlike
// the text filters, an exception from the hook goes on to the caller.
std::optional<std::vector<uint8_t>> TDataEngine::DoCustomFunction(const TCustomFunctionCall& call) const {
    std::optional<std::vector<uint8_t>> result;
    if (hooks_.CustomFunction) hooks_.CustomFunction(call, result);
    return result;
}

// ---- Triggers --------------------------------------------------------------------------

void TDataEngine::DoTrigger(TTriggerKind kind, const TRecordEvent& event) const {
    if (!hooks_.Trigger) return;
    // Lives until the hook has returned or thrown; an exception goes on to the caller with the
    // mark already undone.
    TLocalContextMark mark(event.Session);
    hooks_.Trigger(kind, event);
}

void TDataEngine::DoTriggerError(TTriggerErrorKind kind, const TRecordEvent& event,
                                 TTriggerErrorAction& action, const std::exception& error) const {
    // Leaves action as the caller set it, so without a hook RunWithTriggerErrorHook keeps kFail
    // and raises the error again.
    if (!hooks_.TriggerError) return;
    TLocalContextMark mark(event.Session);
    hooks_.TriggerError(kind, event, action, error);
}

// Runs operation until it succeeds, or until its error is failed or aborted. The operation may run
// many times, so each run must be able to start again after a failed one. Exceptions not derived
// from std::exception pass through without the hook being asked.
void TDataEngine::RunWithTriggerErrorHook(TTriggerErrorKind kind, const TRecordEvent& event,
                                          const std::function<void()>& operation) const {
    // A hook that always answers retry repeats the operation for as long as it does so.
    for (;;) {
        try {
            operation();
            return;
        } catch (const platform::EAbort&) {
            throw;  // a silent end is not an error to handle
        } catch (const std::exception& error) {
            // Fresh for each failure, so an earlier retry answer does not carry over to the next
            // error.
            TTriggerErrorAction action = TTriggerErrorAction::kFail;
            DoTriggerError(kind, event, action, error);
            // Thrown from inside a handler, so the EAbort clause above does not see it and it
            // leaves the function.
            if (action == TTriggerErrorAction::kAbort) throw platform::EAbort();
            // Raises the original exception object again, with its own type.
            if (action != TTriggerErrorAction::kRetry) throw;
        }
    }
}

}  // namespace korvel
