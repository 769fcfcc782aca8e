// The engine's replaceable operations: word splitting and its filters, the default full-text
// parameters, custom-function definitions and their table, triggers and trigger errors, and the
// cipher and compression hooks as the buffer cipher and table-file copies use them.
#include "engine/storage/core/engine_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/locale_string_list.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TTempFolder;
using testing_support::WriteFileBytes;
using TWords = std::vector<std::pair<std::string, size_t>>;

// Pairs each word with the number stored beside it in the list. That number is an occurrence count
// or a position, depending on the countWords flag used for the split, so an expected value has to
// be read together with that flag.
TWords ListedWords(const TLocaleStringList& list) {
    TWords words;
    for (int32_t i = 0; i < list.Count(); ++i)
        words.emplace_back(list.Strings(i), TextIndexWordNumber(list, i));
    return words;
}

// The list is given an entry before the split, and no expected result contains it. Each test that
// goes through this helper therefore also checks that SplitTextIntoWords replaces the contents of
// the list instead of adding to them.
TWords Split(const TDataEngine& engine, std::string_view text, bool countWords, bool wildcards) {
    TLocaleStringList list;
    list.Add("left over from before");
    engine.SplitTextIntoWords("Items", "Notes", text, list, DefaultTextIndexSpaceChars(),
                              DefaultTextIndexIncludeChars(), countWords, wildcards);
    return ListedWords(list);
}

// ---- Word splitting ------------------------------------------------------------

struct TSplitCase {
    const char* name;
    std::string text;
    bool countWords;
    bool wildcards;
    // List order is alphabetical without regard to letter case, so "bread" comes before "Milk"
    // although an upper-case M has the lower character code. Each number is a count when
    // countWords is true, otherwise the zero-based offset of the word's first character.
    TWords expected;  // in list order
};

std::string Repeat(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(SplitTextIntoWordsTest, SplitsCountsAndPlacesWords) {
    const std::string seventy = Repeat("abcdefghij", 7);
    // In "the cat, the hat" the words start at offsets 0, 4, 9 and 13. Counting gives "the" 2,
    // while the position form keeps its first offset, 0, and drops the 9. A word beyond 60
    // characters loses its tail: the last ten of the 70 do not start a word of their own. Offsets
    // refer to the original text, so the two leading spaces put that word at 2. A count stays at
    // 65535, the largest 16-bit value, instead of wrapping to 0 or 1 after 65537 occurrences.
    const TSplitCase cases[] = {
        {"counts", "the cat, the hat", true, false, {{"cat", 1}, {"hat", 1}, {"the", 2}}},
        {"positions", "the cat, the hat", false, false, {{"cat", 4}, {"hat", 13}, {"the", 0}}},
        {"wildcard kept", "data*base", true, true, {{"data*base", 1}}},
        {"asterisk separates", "data*base", true, false, {{"base", 1}, {"data", 1}}},
        {"70 characters cut to 60", "  " + seventy, false, false, {{seventy.substr(0, 60), 2}}},
        {"cut word ends at a separator", seventy + " x", true, false, {{seventy.substr(0, 60), 1}, {"x", 1}}},
        {"other characters skipped, word goes on", "x don't", false, false, {{"dont", 2}, {"x", 0}}},
        {"zero byte skipped", std::string("ab\0cd", 5), true, false, {{"abcd", 1}}},
        {"letter case of the first occurrence kept", "The the THE", true, false, {{"The", 3}}},
        {"first position kept", "Milk, bread, milk", false, false, {{"bread", 6}, {"Milk", 0}}},
        {"high codes are word characters, 255 is not",
         "caf\xE9 x\xFFy",
         true,
         false,
         {{"caf\xE9", 1}, {"xy", 1}}},
        {"only separators", " ,.;*-", true, false, {}},
        {"empty", "", false, false, {}},
        {"count stops at 65535", Repeat("a ", 65537), true, false, {{"a", 65535}}},
    };
    TDataEngine engine;
    for (const TSplitCase& c : cases) {
        EXPECT_EQ(Split(engine, c.text, c.countWords, c.wildcards), c.expected) << c.name;
    }
}

// The filter runs before repeated words are merged: "the" is offered twice and in text order,
// although the result holds it once with the count 2. A filter with side effects must expect such
// repeats.
TEST(SplitTextIntoWordsTest, TokenFilterSeesEveryOccurrenceAndDecides) {
    TDataEngine engine;
    std::vector<std::string> offered;
    engine.SetTextIndexTokenFilterHook(
        [&](std::string_view table, std::string_view field, bool& include, std::string_view word) {
            EXPECT_EQ(table, "Items");
            EXPECT_EQ(field, "Notes");
            // The flag arrives as true for each word, even for the second "the", which follows the
            // rejected "cat". One word's answer does not carry over to the next.
            EXPECT_TRUE(include);
            offered.emplace_back(word);
            include = word != "cat";
        });
    EXPECT_EQ(Split(engine, "the cat, the hat", true, false), (TWords{{"hat", 1}, {"the", 2}}));
    EXPECT_EQ(offered, (std::vector<std::string>{"the", "cat", "the", "hat"}));
}

TEST(SplitTextIntoWordsTest, ThrowingTokenFilterIncludesEveryWord) {
    TDataEngine engine;
    // Three kinds of failure: a standard exception, the engine's own error, and a plain int. The
    // last one does not derive from std::exception, so a handler for that type alone would let it
    // through.
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("filter failed"); },
        [&] { engine.RaiseError(kErrTrigger); },
        [] { throw 7; },
    };
    for (const auto& raise : throwers) {
        engine.SetTextIndexTokenFilterHook(
            [&](std::string_view, std::string_view, bool& include, std::string_view) {
                // Rejecting the word before raising shows that a failure overrules the flag. Had
                // the flag stayed true, the test would also pass if the engine kept whatever value
                // the filter left behind.
                include = false;
                raise();
            });
        EXPECT_EQ(Split(engine, "the cat, the hat", true, false),
                  (TWords{{"cat", 1}, {"hat", 1}, {"the", 2}}));
    }
}

TEST(TextIndexFilterTest, FilterReplacesTheTextUnlessItRaises) {
    TDataEngine engine;
    // An empty optional means that the filter supplied no replacement. It differs from a
    // replacement that is an empty string.
    EXPECT_EQ(engine.DoTextIndexFilter("Items", "Notes", "Eggs"), std::nullopt);

    engine.SetTextIndexFilterHook([](std::string_view table, std::string_view field, std::string& text) {
        EXPECT_EQ(table, "Items");
        EXPECT_EQ(field, "Notes");
        text = "<" + text + ">";
    });
    // The explicit length of 5 carries the zero byte and the characters behind it into the view.
    // The result has 7 bytes, the five plus the two brackets, which shows that the text is not cut
    // at the zero on its way through the hook.
    EXPECT_EQ(engine.DoTextIndexFilter("Items", "Notes", std::string_view("Eg\0gs", 5)),
              std::string("<Eg\0gs>", 7));

    // A filter that changed its copy and then failed leaves the text as it was.
    engine.SetTextIndexFilterHook([](std::string_view, std::string_view, std::string& text) {
        text = "half done";
        throw std::runtime_error("filter failed");
    });
    EXPECT_EQ(engine.DoTextIndexFilter("Items", "Notes", "Eggs"), std::nullopt);
}

TEST(TextIndexParamsTest, DefaultsListTheStopWordsAndBothSets) {
    TLocaleStringList stopWords;
    TCharSet spaces{}, includes{};
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaces, includes);
    const std::vector<std::string> expected = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                               "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                               "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};
    std::vector<std::string> listed;
    for (int32_t i = 0; i < stopWords.Count(); ++i) listed.push_back(stopWords.Strings(i));
    EXPECT_EQ(listed, expected);

    const std::string_view punctuation = "*+,-./:;<=>\\`";
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
        // The two sets do not cover all 256 codes. Zero, 255 and characters such as the apostrophe
        // are in neither one, which is why the splitter skips them without ending the word:
        // "don't" becomes "dont". Zero fails the search here because the view of a literal does
        // not include its terminator.
        const bool space =
            (c >= 1 && c <= 32) || punctuation.find(static_cast<char>(c)) != std::string_view::npos;
        const bool include = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || (c >= 128 && c <= 254);
        EXPECT_EQ(CharSetContains(spaces, static_cast<uint8_t>(c)), space) << c;
        EXPECT_EQ(CharSetContains(includes, static_cast<uint8_t>(c)), include) << c;
    }
}

// ---- Custom functions ----------------------------------------------------------

TEST(CustomFunctionDefinitionTest, LaysOutEveryFieldAtItsOffset) {
    // A fixed-char string and an integer as parameters, with a BCD result, make neighbouring type
    // bytes differ, so that a shifted offset shows up.
    const TCustomFunctionDefinition definition{
        "Discount", {kFieldTypeBcd, 0}, {{kFieldTypeString, kSubtypeFixedChar}, {kFieldTypeInteger, 0}}};
    const TCustomFunctionBlock block = EncodeCustomFunctionDefinition(definition);
    // The name is a length byte followed by 128 bytes of space, which puts the result type at 129
    // and its subtype at 130. Byte 131 is the parameter count, and parameter i takes two bytes
    // from 132 + 2 * i: the second one is at 134 and 135.
    EXPECT_EQ(block[0], 8);
    EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 9), "Discount");
    EXPECT_EQ(block[129], kFieldTypeBcd);
    EXPECT_EQ(block[130], 0);
    EXPECT_EQ(block[131], 2);
    EXPECT_EQ(block[132], kFieldTypeString);
    EXPECT_EQ(block[133], kSubtypeFixedChar);
    EXPECT_EQ(block[134], kFieldTypeInteger);
    EXPECT_EQ(block[135], 0);
    // Everything not written is zero.
    EXPECT_TRUE(std::all_of(block.begin() + 9, block.begin() + 129, [](uint8_t b) { return b == 0; }));
    // Two parameters end at byte 135, so the unused parameter space starts at 136.
    EXPECT_TRUE(std::all_of(block.begin() + 136, block.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(DecodeCustomFunctionDefinition(block), definition);
}

TEST(CustomFunctionDefinitionTest, LimitsHoldInBothDirections) {
    // The name is 72 characters too long and is cut to 128 without an error. The parameter list is
    // exactly at its limit of 64 and comes back whole.
    TCustomFunctionDefinition widest{std::string(200, 'F'), {kFieldTypeFloat, kSubtypeMoney}, {}};
    widest.Params.assign(64, {kFieldTypeWord, 0});
    const TCustomFunctionDefinition read =
        DecodeCustomFunctionDefinition(EncodeCustomFunctionDefinition(widest));
    EXPECT_EQ(read.Name, std::string(128, 'F'));
    EXPECT_EQ(read.Params, widest.Params);

    // A 65th parameter is refused, not dropped like the end of a long name: a shortened list would
    // describe a function with a different signature.
    widest.Params.push_back({kFieldTypeWord, 0});
    EXPECT_THROW(EncodeCustomFunctionDefinition(widest), platform::EDatabaseError);

    // A damaged block claims more than it can hold; reading stops at the block's bounds.
    TCustomFunctionBlock damaged{};
    // The fill makes both the name length and the parameter count 0xEE, which is 238. Each is held
    // to its own limit, 128 and 64, and decoding does not raise.
    damaged.fill(0xEE);
    const TCustomFunctionDefinition clamped = DecodeCustomFunctionDefinition(damaged);
    EXPECT_EQ(clamped.Name.size(), 128u);
    EXPECT_EQ(clamped.Params.size(), 64u);
}

// Builds functions named Fn0 up to Fn(count - 1), without parameters. As the number in the name is
// the position in the list, a lookup by name shows which entries were kept.
std::vector<TCustomFunctionBlock> NumberedFunctions(size_t count) {
    std::vector<TCustomFunctionBlock> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(
            EncodeCustomFunctionDefinition({"Fn" + std::to_string(i), {kFieldTypeInteger, 0}, {}}));
    }
    return blocks;
}

TEST(CustomFunctionTableTest, StartLoadsTheListAndStopEmptiesIt) {
    TDataEngine engine;
    const TCustomFunctionDefinition myFunc{"MyFunc", {kFieldTypeString, 0}, {{kFieldTypeDate, 0}}};
    int calls = 0;
    engine.SetFunctionListHook([&](std::vector<TCustomFunctionBlock>& entries, size_t maximum) {
        ++calls;
        EXPECT_EQ(maximum, 1023u);
        entries = NumberedFunctions(3);
        entries.push_back(EncodeCustomFunctionDefinition(myFunc));
    });
    // Setting the hook does not load anything. The table stays empty until Start calls the hook.
    EXPECT_EQ(engine.FindCustomFunction("MyFunc"), nullptr);

    engine.Start("korvel.lck");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(engine.CustomFunctionCount(), 4u);
    // Lookup ignores letter case but needs the whole name: "MYFUNC" and "myfunc" give the same
    // entry, and the prefix "MyFun" gives none.
    const TCustomFunctionDefinition* found = engine.FindCustomFunction("MYFUNC");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, myFunc);
    EXPECT_EQ(engine.FindCustomFunction("myfunc"), found);
    EXPECT_EQ(engine.FindCustomFunction("MyFun"), nullptr);

    // The pointer in found is not used after this call, because Stop empties the table it was
    // looked up in.
    engine.Stop();
    EXPECT_EQ(engine.CustomFunctionCount(), 0u);
    EXPECT_EQ(engine.FindCustomFunction("MyFunc"), nullptr);

    // A restart loads the list afresh, without keeping the earlier entries.
    engine.Start("korvel.lck");
    EXPECT_EQ(engine.CustomFunctionCount(), 4u);
}

// The hook delivers one function too many. Start still succeeds and keeps the first 1023, Fn0 to
// Fn1022, so just the last entry is missing.
TEST(CustomFunctionTableTest, TableHoldsAtMost1023Functions) {
    TDataEngine engine;
    engine.SetFunctionListHook(
        [](std::vector<TCustomFunctionBlock>& entries, size_t) { entries = NumberedFunctions(1024); });
    engine.Start("korvel.lck");
    EXPECT_EQ(engine.CustomFunctionCount(), 1023u);
    EXPECT_NE(engine.FindCustomFunction("Fn1022"), nullptr);
    EXPECT_EQ(engine.FindCustomFunction("Fn1023"), nullptr);
}

TEST(CustomFunctionTableTest, FailingListLeavesTheEngineStoppedAndTheTableEmpty) {
    TDataEngine engine;
    engine.SetFunctionListHook([](std::vector<TCustomFunctionBlock>& entries, size_t) {
        // The list already holds two entries when the hook raises. The count of 0 below shows that
        // a partly built list does not reach the table, and the error itself is passed on to the
        // caller of Start.
        entries = NumberedFunctions(2);
        platform::DatabaseError("No function result type for function 'Fn2'");
    });
    EXPECT_THROW(engine.Start("korvel.lck"), platform::EDatabaseError);
    EXPECT_FALSE(engine.Active());
    EXPECT_EQ(engine.CustomFunctionCount(), 0u);
}

TEST(CustomFunctionCallTest, HookGetsTheCallAndGivesTheResult) {
    TDataEngine engine;
    const std::vector<std::vector<uint8_t>> descriptors(2, std::vector<uint8_t>(768, 0x11));
    const std::vector<uint8_t> argumentRecord = {1, 2, 3};
    const TCustomFunctionCall call{"MYFUNC", descriptors, argumentRecord, kFieldTypeInteger};
    EXPECT_EQ(engine.DoCustomFunction(call), std::nullopt);

    engine.SetCustomFunctionHook(
        [&](const TCustomFunctionCall& got, std::optional<std::vector<uint8_t>>& result) {
            // The result starts out empty, so a value in it comes from the hook.
            EXPECT_EQ(result, std::nullopt);
            EXPECT_EQ(got.Name, "MYFUNC");
            EXPECT_EQ(got.Descriptors.size(), 2u);
            // Comparing the addresses, not the bytes, checks that the hook reads the caller's own
            // argument record and not a copy of it.
            EXPECT_EQ(got.ArgumentRecord.data(), argumentRecord.data());
            EXPECT_EQ(got.ResultType, kFieldTypeInteger);
            // The integer 42 as four bytes, lowest first. The result is raw field data, so the
            // hook has to match the byte layout of the result type itself.
            result = std::vector<uint8_t>{42, 0, 0, 0};
        });
    EXPECT_EQ(engine.DoCustomFunction(call), (std::vector<uint8_t>{42, 0, 0, 0}));

    engine.SetCustomFunctionHook([](const TCustomFunctionCall&, std::optional<std::vector<uint8_t>>&) {
        throw std::runtime_error("no such article");
    });
    // Unlike the text filters, whose failures are absorbed, a custom function that raises passes
    // its error on to the caller.
    EXPECT_THROW(engine.DoCustomFunction(call), std::runtime_error);
}

// ---- Triggers ------------------------------------------------------------------

class TFakeSession : public TSessionLocalContext {
public:
    bool LocalContext() const override { return local_; }
    // Each call is recorded, even one that sets the value already held. An empty changes list
    // therefore proves that the engine did not touch the mark, which the final value alone could
    // not show.
    void SetLocalContext(bool value) override {
        local_ = value;
        changes.push_back(value);
    }
    std::vector<bool> changes;

private:
    bool local_ = false;
};

TEST(TriggerTest, HookRunsMarkedAsEventCodeAndTheMarkIsRestored) {
    TDataEngine engine;
    TFakeSession session;
    // The cursor and database are single bytes whose addresses are cast to the engine's pointer
    // types. The test compares these pointers and does not read through them; a hook body that
    // followed one would be reading an unrelated object.
    uint8_t record[8] = {}, other[8] = {}, cursor = 0, database = 0;
    const TRecordEvent event{&session,
                             record,
                             other,
                             17,
                             reinterpret_cast<TDataCursor*>(&cursor),
                             reinterpret_cast<TDataDirectory*>(&database)};

    engine.DoTrigger(TTriggerKind::kBeforeInsert, event);  // no hook: nothing happens
    EXPECT_TRUE(session.changes.empty());

    std::vector<TTriggerKind> kinds;
    bool markedInside = false;
    bool raise = false;
    engine.SetTriggerHook([&](TTriggerKind kind, const TRecordEvent& got) {
        // The kind is noted before the hook may raise, so the rejected kBeforeDelete also appears
        // in the final list. The first kBeforeInsert does not, since no hook was set then.
        kinds.push_back(kind);
        markedInside = session.LocalContext();
        EXPECT_EQ(got.Record, record);
        EXPECT_EQ(got.SecondRecord, other);
        EXPECT_EQ(got.RecordNumber, 17);
        EXPECT_EQ(got.Cursor, event.Cursor);
        EXPECT_EQ(got.Database, event.Database);
        if (raise) throw std::runtime_error("rejected by trigger");
    });

    engine.DoTrigger(TTriggerKind::kAfterUpdate, event);
    EXPECT_TRUE(markedInside);
    EXPECT_EQ(session.changes, (std::vector<bool>{true, false}));

    raise = true;
    // The error leaves DoTrigger unchanged, and the mark is still taken off on the way out.
    // Otherwise the session's later work would be taken for event code.
    EXPECT_THROW(engine.DoTrigger(TTriggerKind::kBeforeDelete, event), std::runtime_error);
    EXPECT_FALSE(session.LocalContext());
    EXPECT_EQ(session.changes, (std::vector<bool>{true, false, true, false}));

    // A session already running event code keeps its mark.
    raise = false;
    session.SetLocalContext(true);
    // Clearing the record removes the entry of the test's own SetLocalContext call, so whatever
    // appears afterwards comes from DoTrigger.
    session.changes.clear();
    engine.DoTrigger(TTriggerKind::kAfterDelete, event);
    EXPECT_TRUE(session.LocalContext());
    EXPECT_TRUE(session.changes.empty());

    EXPECT_EQ(kinds, (std::vector<TTriggerKind>{TTriggerKind::kAfterUpdate, TTriggerKind::kBeforeDelete,
                                                TTriggerKind::kAfterDelete}));
}

TEST(TriggerErrorTest, WithoutHookTheActionStaysFail) {
    TDataEngine engine;
    TFakeSession session;
    TTriggerErrorAction action = TTriggerErrorAction::kFail;
    // The caller sets the action beforehand and DoTriggerError leaves it alone when there is no
    // hook. The session is not marked either, because no event code runs.
    engine.DoTriggerError(TTriggerErrorKind::kInsert, {&session}, action, std::runtime_error("duplicate"));
    EXPECT_EQ(action, TTriggerErrorAction::kFail);
    EXPECT_TRUE(session.changes.empty());
}

// One row of the answer protocol. The number of runs follows from failures and answers: two
// failures answered with two retries give three runs, while five possible failures answered with
// retry and then fail stop after the second run.
struct TErrorProtocolCase {
    const char* name;
    bool hook;
    std::vector<TTriggerErrorAction> answers;  // one per failure the hook is asked about
    int failures;                              // runs of the operation that raise before one succeeds
    int expectedRuns;
    enum { kSucceeds, kRaisesTheError, kAborts } outcome;
};

TEST(TriggerErrorTest, AnswersDecideBetweenFailAbortAndRetry) {
    using A = TTriggerErrorAction;
    const TErrorProtocolCase cases[] = {
        {"no hook", false, {}, 1, 1, TErrorProtocolCase::kRaisesTheError},
        {"fail", true, {A::kFail}, 1, 1, TErrorProtocolCase::kRaisesTheError},
        {"abort", true, {A::kAbort}, 1, 1, TErrorProtocolCase::kAborts},
        {"retry until it works", true, {A::kRetry, A::kRetry}, 2, 3, TErrorProtocolCase::kSucceeds},
        {"retry, then fail", true, {A::kRetry, A::kFail}, 5, 2, TErrorProtocolCase::kRaisesTheError},
        {"unknown answer", true, {static_cast<A>(9)}, 1, 1, TErrorProtocolCase::kRaisesTheError},
    };
    for (const TErrorProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataEngine engine;
        TFakeSession session;
        size_t asked = 0;
        if (c.hook) {
            engine.SetTriggerErrorHook([&](TTriggerErrorKind kind, const TRecordEvent& event, A& action,
                                           const std::exception& error) {
                EXPECT_EQ(kind, TTriggerErrorKind::kDelete);
                EXPECT_EQ(event.Session, &session);
                EXPECT_TRUE(session.LocalContext());
                // The action is back at kFail for every question, also after an earlier retry, so
                // a hook that leaves it alone ends the loop instead of repeating the last answer.
                EXPECT_EQ(action, A::kFail);
                EXPECT_STREQ(error.what(), "record locked");
                // The index goes up before at() checks it. If the hook is asked too often, at()
                // throws instead of reading past the end, and asked no longer equals the number of
                // answers, so the comparison after the run fails as well.
                action = c.answers.at(asked++);
            });
        }
        int runs = 0;
        const auto operation = [&] {
            if (++runs <= c.failures) throw std::runtime_error("record locked");
        };
        const auto run = [&] {
            engine.RunWithTriggerErrorHook(TTriggerErrorKind::kDelete, {&session}, operation);
        };
        switch (c.outcome) {
            case TErrorProtocolCase::kSucceeds:
                EXPECT_NO_THROW(run());
                break;
            case TErrorProtocolCase::kRaisesTheError:
                EXPECT_THROW(run(), std::runtime_error);
                break;
            case TErrorProtocolCase::kAborts:
                EXPECT_THROW(run(), platform::EAbort);
                break;
        }
        EXPECT_EQ(runs, c.expectedRuns);
        // Equality also catches a hook that was asked too seldom, for example one that was skipped
        // after a retry.
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_FALSE(session.LocalContext());
    }
}

// EAbort ends an operation silently, so there is no error for the hook to judge, and the exception
// passes straight through.
TEST(TriggerErrorTest, SilentEndPassesWithoutAskingTheHook) {
    TDataEngine engine;
    bool asked = false;
    engine.SetTriggerErrorHook(
        [&](TTriggerErrorKind, const TRecordEvent&, TTriggerErrorAction& action, const std::exception&) {
            asked = true;
            // The operation raises on each run, so this answer would repeat it without end if the
            // hook were asked.
            action = TTriggerErrorAction::kRetry;
        });
    EXPECT_THROW(
        engine.RunWithTriggerErrorHook(TTriggerErrorKind::kUpdate, {}, [] { throw platform::EAbort(); }),
        platform::EAbort);
    EXPECT_FALSE(asked);
}

// ---- Cipher hooks --------------------------------------------------------------

// A toy chained cipher in place of Blowfish. Its key block is 3 bytes: the key byte, the chain
// (the last cipher byte of the previous block) and the number of resets so far.
class CipherHookTest : public ::testing::Test {
protected:
    CipherHookTest() {
        engine_.SetCryptoInitHook([](std::span<const uint8_t> key, std::vector<uint8_t>& block) {
            ASSERT_EQ(key.size(), 16u);
            // The size of this vector becomes the size of the key, which the tests read back as 3.
            // Just the first digest byte goes into it.
            block = {key[0], 0, 0};
        });
        engine_.SetEncryptBlockHook([this](TCipherKey& key, std::span<uint8_t, 8> block) {
            // Blocks are counted from 1, so a failAtBlock_ of 0 means that no block fails. The
            // error is raised before the block or the chain is changed.
            if (++blocks_ == failAtBlock_) throw std::runtime_error("cipher failed");
            const std::span<uint8_t> state = key.Block();
            for (uint8_t& b : block) b ^= state[0] ^ state[1];
            state[1] = block[7];
        });
        engine_.SetDecryptBlockHook([](TCipherKey& key, std::span<uint8_t, 8> block) {
            const std::span<uint8_t> state = key.Block();
            // The last cipher byte has to be saved before the loop turns it into plain text,
            // because the next block was enciphered with the cipher byte as its chain.
            const uint8_t next = block[7];
            for (uint8_t& b : block) b ^= state[0] ^ state[1];
            state[1] = next;
        });
        // Clearing the chain lets each buffer be deciphered on its own, whatever was processed
        // before it. The counter in the third byte makes the calls visible to the tests.
        engine_.SetCryptoResetHook([](TCipherKey& key) {
            key.Block()[1] = 0;
            ++key.Block()[2];
        });
    }

    static uint8_t Resets(TCipherKey& key) { return key.Block()[2]; }

    TDataEngine engine_;
    int blocks_ = 0;
    int failAtBlock_ = 0;
};

TEST_F(CipherHookTest, BufferOperationsUseTheHooksAndResetAfterEveryBuffer) {
    const auto key = engine_.InitCipherKey(Md5DigestString("secret"));
    ASSERT_FALSE(key->IsBuiltIn());
    EXPECT_EQ(key->Size(), 3u);
    const uint8_t k = Md5DigestString("secret")[0];

    // Chained within the buffer: the second block is XORed with the first's last byte (k).
    std::vector<uint8_t> buffer(20, 0);
    engine_.EncryptBuffer(*key, buffer);
    std::vector<uint8_t> expected(20, 0);
    std::fill(expected.begin(), expected.begin() + 8, k);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(Resets(*key), 1);

    // Deciphering begins with a chain of 0, just as enciphering did. Without the reset in between
    // it would begin with the 0 left by the second block here, so the reset counter is what proves
    // the call.
    engine_.DecryptBuffer(*key, buffer);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(Resets(*key), 2);

    // Too short to encipher, still reset.
    std::vector<uint8_t> seven(7, 5);
    engine_.EncryptBuffer(*key, seven);
    EXPECT_EQ(seven, std::vector<uint8_t>(7, 5));
    EXPECT_EQ(Resets(*key), 3);
}

TEST_F(CipherHookTest, FailingBlockStillResetsTheChain) {
    const auto key = engine_.InitCipherKey(Md5DigestString("secret"));
    // The buffer holds three blocks and the second one fails, so the chain already carries the
    // first block's last byte when the error is raised. The reset has to clear it or the key would
    // be unusable for the next buffer.
    failAtBlock_ = 2;
    std::vector<uint8_t> buffer(24, 1);
    EXPECT_THROW(engine_.EncryptBuffer(*key, buffer), std::runtime_error);
    EXPECT_EQ(Resets(*key), 1);
    EXPECT_EQ(key->Block()[1], 0);

    // A reset that fails while a block's error is passing does not replace that error.
    engine_.SetCryptoResetHook([](TCipherKey&) { throw std::logic_error("reset failed"); });
    // The counter stands at 2 after the first failure. Without setting it back, the next blocks
    // would be 3, 4 and 5 and none of them would fail.
    blocks_ = 0;
    EXPECT_THROW(engine_.EncryptBuffer(*key, buffer), std::runtime_error);
    // After a clean run the reset's own failure passes on.
    std::vector<uint8_t> seven(7, 1);
    // Seven bytes contain no full block, so the block hook is not called and the reset is the sole
    // source of an error. The two exception types tell which of the errors came through.
    EXPECT_THROW(engine_.EncryptBuffer(*key, seven), std::logic_error);
}

TEST_F(CipherHookTest, PasswordCheckWorksThroughTheHooks) {
    const TMd5Digest right = Md5DigestString("Groceries!");
    const TMd5Digest wrong = Md5DigestString("Vegetables");
    // The toy cipher keys on the first digest byte alone. Two passwords that agreed in that byte
    // would encipher alike, and the wrong one would then match.
    ASSERT_NE(right[0], wrong[0]);
    const TMd5Digest check = MakePasswordCheckValue(engine_, right);
    EXPECT_TRUE(PasswordMatchesCheckValue(engine_, check, right));
    EXPECT_FALSE(PasswordMatchesCheckValue(engine_, check, wrong));
}

TEST(CipherKeyTest, HookKeyIsRefusedByTheBuiltInCipher) {
    TDataEngine engine;
    // Just the init hook is set, so the key has a foreign layout while the block operations are
    // still the built-in ones. The buffer must be refused before a byte of it changes.
    engine.SetCryptoInitHook(
        [](std::span<const uint8_t>, std::vector<uint8_t>& block) { block.assign(5, 0); });
    const auto key = engine.InitCipherKey(Md5DigestString("secret"));
    EXPECT_EQ(key->Size(), 5u);
    std::vector<uint8_t> buffer(16, 0);
    EXPECT_THROW(engine.EncryptBuffer(*key, buffer), platform::EDatabaseError);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0));

    // Without the hook the engine is back to Blowfish keys of 4184 bytes.
    engine.SetCryptoInitHook({});
    const auto builtIn = engine.InitCipherKey(Md5DigestString("secret"));
    EXPECT_TRUE(builtIn->IsBuiltIn());
    EXPECT_EQ(builtIn->Size(), 4184u);
}

// ---- Compression hooks ---------------------------------------------------------

// A "store" format in place of zlib: a tag byte, the level, then the bytes unchanged.
void StoreCompress(std::span<const uint8_t> input, std::vector<uint8_t>& output, int level) {
    // The two leading bytes let a test see that the hook ran and which level it was given. They
    // also make each output two bytes longer than its input.
    output = {'S', static_cast<uint8_t>(level)};
    output.insert(output.end(), input.begin(), input.end());
}

void StoreDecompress(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    // The length is checked first, so an empty input is refused without reading its first byte. An
    // input of exactly two bytes is valid and gives an empty output.
    if (input.size() < 2 || input[0] != 'S') throw std::runtime_error("not stored");
    output.assign(input.begin() + 2, input.end());
}

class CompressHookTest : public ::testing::Test {
protected:
    struct TOpened {
        TBaseFile* file = nullptr;
        int32_t handle = 0;
    };
    TOpened Open(const std::string& name) {
        TOpened opened;
        bool readOnly = false, attribute = false;
        // OpenFile returns the handle and fills in the file pointer. Both are needed later, since
        // the copy and close calls take the two together.
        opened.handle = engine_.OpenFile(name, false, false, false, false, readOnly, attribute, opened.file);
        EXPECT_GT(opened.handle, 0) << name;
        return opened;
    }
    int32_t Copy(const std::string& source, const std::string& copy, int level) {
        const TOpened opened = Open(source);
        const int32_t result = engine_.CopyFileCompressed(*opened.file, opened.handle, false, copy, level);
        engine_.CloseFile(opened.file, false, opened.handle);
        return result;
    }
    int32_t Restore(const std::string& target, const std::string& copy) {
        const TOpened opened = Open(target);
        const int32_t result = engine_.CopyFileDecompressed(*opened.file, opened.handle, false, copy);
        engine_.CloseFile(opened.file, false, opened.handle);
        return result;
    }
    // Returns the code of the engine error that the operation raises, or 0 if it raises nothing.
    // It also checks that the engine remembers the same code as its last error. Other exception
    // types are not caught here and fail the test.
    uint16_t CodeOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(engine_.LastError().Code, error.ErrorCode());
            return error.ErrorCode();
        }
        return 0;
    }

    TTempFolder folder_;
    TDataEngine engine_;
};

TEST_F(CompressHookTest, TableFileCopyGoesThroughTheHooks) {
    std::vector<int> levels;
    engine_.SetCompressHook([&](std::span<const uint8_t> input, std::vector<uint8_t>& output, int level) {
        levels.push_back(level);
        StoreCompress(input, output, level);
    });
    engine_.SetDecompressHook(StoreDecompress);
    std::vector<uint8_t> bytes(150000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    WriteFileBytes(folder_ / "items.dat", bytes);

    ASSERT_EQ(Copy(folder_ / "items.dat", folder_ / "items.dbk", 5), 0);
    // The 150000 bytes are handed over as two chunks of 65536 and a rest of 18928, which makes
    // three calls, each with the level given to the copy.
    EXPECT_EQ(levels, (std::vector<int>{5, 5, 5}));
    const std::vector<uint8_t> copy = ReadFileBytes(folder_ / "items.dbk");
    // A header of 17 bytes comes first, with the level as its last byte. Each chunk then adds a
    // 4-byte length and the hook's own 2 bytes, so the file has 17 + 18 + 150000 = 150035 bytes.
    ASSERT_EQ(copy.size(), 17 + 3 * (4 + 2) + bytes.size());
    EXPECT_EQ(copy[16], 5);
    // The length is stored lowest byte first and counts what the hook produced, 65536 + 2, not the
    // size of the original chunk.
    EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 17, copy.begin() + 23),
              (std::vector<uint8_t>{0x02, 0x00, 0x01, 0x00, 'S', 5}));  // 65538 bytes, then the hook's tag

    // The target starts out 50000 bytes longer than the data, so the comparison below also proves
    // that a restore shortens the file and leaves no old bytes at its end.
    WriteFileBytes(folder_ / "restored.dat", std::vector<uint8_t>(200000, 0xCC));
    ASSERT_EQ(Restore(folder_ / "restored.dat", folder_ / "items.dbk"), 0);
    EXPECT_EQ(ReadFileBytes(folder_ / "restored.dat"), bytes);

    // Cleared hooks give zlib streams again.
    engine_.SetCompressHook({});
    engine_.SetDecompressHook({});
    const std::vector<uint8_t> packed = engine_.CompressBuffer(bytes, 6);
    // A zlib stream with the usual 32 KB window starts with 0x78, while the store format would
    // start with 'S'.
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(engine_.DecompressBuffer(packed), bytes);
}

TEST_F(CompressHookTest, EveryFailureOfAHookBecomesTheCompressionError) {
    // The engine error carries a different code and EAbort would elsewhere pass through silently.
    // Here both are replaced like the others, so callers of the compression functions have a
    // single code to handle for each direction.
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("out of space"); },
        [this] { engine_.RaiseError(kErrWriteFile, {}, "items.dat"); },
        [] { throw platform::EAbort(); },
        [] { throw 42; },
    };
    const std::vector<uint8_t> input(100, 'x');
    for (size_t i = 0; i < std::size(throwers); ++i) {
        SCOPED_TRACE(i);
        const auto& raise = throwers[i];
        engine_.SetCompressHook([&](std::span<const uint8_t>, std::vector<uint8_t>&, int) { raise(); });
        engine_.SetDecompressHook([&](std::span<const uint8_t>, std::vector<uint8_t>&) { raise(); });
        EXPECT_EQ(CodeOf([&] { engine_.CompressBuffer(input, 6); }), kErrCompress);
        EXPECT_EQ(CodeOf([&] { engine_.DecompressBuffer(input); }), kErrDecompress);
    }
}

TEST_F(CompressHookTest, OutputLimitAppliesToTheDecompressHook) {
    engine_.SetDecompressHook(
        [](std::span<const uint8_t>, std::vector<uint8_t>& output) { output.assign(1000, 1); });
    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999. The empty
    // input does not matter, because this hook ignores what it is given.
    EXPECT_EQ(engine_.DecompressBuffer({}, 1000).size(), 1000u);
    EXPECT_EQ(CodeOf([&] { engine_.DecompressBuffer({}, 999); }), kErrDecompress);

    // A restore reads chunks of at most 64 KB: a hook that inflates one past that damages nothing.
    engine_.SetCompressHook(StoreCompress);
    WriteFileBytes(folder_ / "items.dat", std::vector<uint8_t>(100, 3));
    ASSERT_EQ(Copy(folder_ / "items.dat", folder_ / "items.dbk", 6), 0);
    engine_.SetDecompressHook(
        [](std::span<const uint8_t>, std::vector<uint8_t>& output) { output.assign(65537, 1); });
    WriteFileBytes(folder_ / "restored.dat", {});
    EXPECT_EQ(CodeOf([&] { Restore(folder_ / "restored.dat", folder_ / "items.dbk"); }), kErrDecompress);
}

TEST_F(CompressHookTest, ChunkTooLongForTheCopyFailsTheCopy) {
    engine_.SetCompressHook(
        [](std::span<const uint8_t>, std::vector<uint8_t>& output, int) { output.assign(131073, 0); });
    WriteFileBytes(folder_ / "items.dat", std::vector<uint8_t>(10, 3));
    EXPECT_EQ(CodeOf([&] { Copy(folder_ / "items.dat", folder_ / "items.dbk", 6); }), kErrCompress);
}

}  // namespace
}  // namespace korvel
