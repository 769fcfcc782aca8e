// The engine's replaceable operations and what belongs with them: the hooks a program that
// embeds the engine installs on TDataEngine (cipher, compression, full-text filters, custom
// functions and their list, triggers and trigger errors), the layout of a custom-function
// definition, the splitting of texts into words for full-text indexes and the default full-text
// parameters.
//
// A hook is a std::function; whatever it captures is its context. An empty function selects the
// built-in behaviour: Blowfish CBC, zlib, no text filtering, no custom functions, no triggers.
// The dispatch operations are members of TDataEngine (declared in data_engine.h, defined in
// engine_hooks.cpp; the cipher and compression ones sit with their built-in code).
//
// Hooks run on the caller's thread and the engine takes no lock around them, so they are
// installed and removed only while no other thread uses the engine: the engine component does
// it when it creates the engine and when one of its events is assigned or cleared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/values/name_helpers.h"

namespace korvel {

class TCipherKey;
class TDataCursor;
class TDataDirectory;
class TLocaleStringList;

// ---- Cipher and compression ------------------------------------------------

// Prepares a key block from key bytes (the 16-byte digest of a password). The block, and so the
// key's size, are the hook's own; the engine only hands the block back to the block hooks.
using TCryptoInitHook = std::function<void(std::span<const uint8_t> key, std::vector<uint8_t>& keyBlock)>;
// Enciphers or deciphers one 8-byte block in place, chained through the key.
using TCipherBlockHook = std::function<void(TCipherKey& key, std::span<uint8_t, 8> block)>;
// Starts the key's chain again from its initial vector.
using TCryptoResetHook = std::function<void(TCipherKey& key)>;
// Fills output with the compressed form of input, at a level from 1 to 9.
using TCompressHook =
    std::function<void(std::span<const uint8_t> input, std::vector<uint8_t>& output, int level)>;
// Fills output with the bytes input was made from.
using TDecompressHook = std::function<void(std::span<const uint8_t> input, std::vector<uint8_t>& output)>;

// ---- Full-text filters -----------------------------------------------------

// May change a text (of a field of a table) before it is split into words.
using TTextIndexFilterHook =
    std::function<void(std::string_view tableName, std::string_view fieldName, std::string& text)>;
// Decides whether a word of a text goes into the index; include arrives true.
using TTokenFilterHook = std::function<void(std::string_view tableName, std::string_view fieldName,
                                            bool& include, std::string_view word)>;

// Longest word the engine's splitter keeps unless told otherwise; longer
// words are cut to it.
constexpr size_t kMaxTextIndexWordLength = 60;
// Longest word of a text-index key: the cursor's words are cut to it.
constexpr size_t kTextIndexKeyWordLength = 61;
// Highest occurrence count a word list records.
constexpr size_t kMaxTextIndexWordCount = 65535;

// The default stop words, in the order the engine lists them.
inline constexpr std::array<std::string_view, 22> kDefaultStopWords = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
// Default separators: the codes 1 to 32 and * + , - . / : ; < = > \ and the backquote.
TCharSet DefaultTextIndexSpaceChars();
// Default word characters: A to Z, a to z, the underscore, 0 to 9 and the codes 128 to 254.
TCharSet DefaultTextIndexIncludeChars();

// The number a word list from TDataEngine::SplitTextIntoWords keeps with the word at index: its
// occurrence count or the position of its first occurrence.
size_t TextIndexWordNumber(const TLocaleStringList& words, int32_t index);

// ---- Custom functions ------------------------------------------------------

constexpr size_t kMaxCustomFunctions = 1023;
constexpr size_t kCustomFunctionDefinitionSize = 260;
constexpr size_t kMaxCustomFunctionNameLength = 128;
constexpr size_t kMaxCustomFunctionParams = 64;

// One type of a custom function's result or parameter: engine type and subtype codes
// (field_types.h).
struct TCustomFunctionType {
    uint8_t Type = 0;
    uint8_t Subtype = 0;

    bool operator==(const TCustomFunctionType&) const = default;
};

// A custom function as the engine registers it.
struct TCustomFunctionDefinition {
    std::string Name;
    TCustomFunctionType Result;
    std::vector<TCustomFunctionType> Params;

    bool operator==(const TCustomFunctionDefinition&) const = default;
};

// A definition as the function-list hook delivers it:
//   offset   0  129 bytes  name: length byte and at most 128 characters
//   offset 129    1 byte   result type
//   offset 130    1 byte   result subtype
//   offset 131    1 byte   parameter count, at most 64
//   offset 132  128 bytes  per parameter in order a type byte and a subtype byte; unused pairs zero
using TCustomFunctionBlock = std::array<uint8_t, kCustomFunctionDefinitionSize>;

// Lays a definition out; a name longer than 128 characters is cut. More than 64 parameters do
// not fit: raises EDatabaseError.
TCustomFunctionBlock EncodeCustomFunctionDefinition(const TCustomFunctionDefinition& definition);
// Reads a definition. A length byte above 128 reads as 128 and a count above 64 as 64, so a
// damaged block never reads past its 260 bytes.
TCustomFunctionDefinition DecodeCustomFunctionDefinition(const TCustomFunctionBlock& block);

// Appends one block per function to entries, at most maximum of them.
using TFunctionListHook = std::function<void(std::vector<TCustomFunctionBlock>& entries, size_t maximum)>;

// One call of a custom function, as the evaluator lays it out.
struct TCustomFunctionCall {
    std::string_view Name;                              // upper-cased by the caller
    std::span<const std::vector<uint8_t>> Descriptors;  // one per argument, in order
    std::span<const uint8_t> ArgumentRecord;            // the argument values
    uint8_t ResultType = 0;
};
// Computes a custom function: sets result to its value's bytes, or leaves it empty for no result.
using TCustomFunctionHook =
    std::function<void(const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result)>;

// ---- Triggers ----------------------------------------------------------------

enum class TTriggerKind : uint8_t {
    kBeforeInsert = 0,
    kAfterInsert = 1,
    kBeforeUpdate = 2,
    kAfterUpdate = 3,
    kBeforeDelete = 4,
    kAfterDelete = 5,
};

enum class TTriggerErrorKind : uint8_t {
    kInsert = 0,
    kUpdate = 1,
    kDelete = 3,
};

// What the caller does with the error of a record operation after asking the trigger-error hook.
enum class TTriggerErrorAction : uint8_t {
    kFail = 0,   // raise the error again
    kAbort = 1,  // end the operation silently (platform::EAbort)
    kRetry = 2,  // run the operation again
};

// What the trigger dispatch needs of a session: its local-context mark, "the session is running
// event code", which the session switches together with its password handler. TDataSession
// implements it; the hooks receive the session through it.
class TSessionLocalContext {
public:
    virtual bool LocalContext() const = 0;
    virtual void SetLocalContext(bool value) = 0;

protected:
    ~TSessionLocalContext() = default;
};

// The record operation a trigger or trigger-error hook is called for. The engine passes the
// pointers through; the record buffers belong to the cursor.
struct TRecordEvent {
    TSessionLocalContext* Session = nullptr;
    uint8_t* Record = nullptr;
    uint8_t* SecondRecord = nullptr;
    int32_t RecordNumber = -1;  // -1 when not known
    TDataCursor* Cursor = nullptr;
    TDataDirectory* Database = nullptr;
};

// What the program that embeds the engine keeps with a cursor for the code its hooks run (the
// record view trigger handlers see): owned by the cursor and freed with it.
class TEventAttachment {
public:
    virtual ~TEventAttachment() = default;
};

using TTriggerHook = std::function<void(TTriggerKind kind, const TRecordEvent& event)>;
// Sets action for the error of a record operation; action arrives as kFail.
using TTriggerErrorHook = std::function<void(TTriggerErrorKind kind, const TRecordEvent& event,
                                             TTriggerErrorAction& action, const std::exception& error)>;

// ---- The engine's hooks ------------------------------------------------------

// The hooks TDataEngine keeps, one per replaceable operation; empty ones select the built-in.
struct TEngineHooks {
    TCryptoInitHook CryptoInit;
    TCipherBlockHook EncryptBlock;
    TCipherBlockHook DecryptBlock;
    TCryptoResetHook CryptoReset;
    TCompressHook Compress;
    TDecompressHook Decompress;
    TTextIndexFilterHook TextIndexFilter;
    TTokenFilterHook TextIndexTokenFilter;
    TCustomFunctionHook CustomFunction;
    TFunctionListHook FunctionList;
    TTriggerHook Trigger;
    TTriggerErrorHook TriggerError;
};

}  // namespace korvel
