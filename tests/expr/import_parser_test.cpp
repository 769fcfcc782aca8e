#include "engine/expr/import_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

// One value as NextValue delivers it.
struct TValue {
    uint8_t type;
    std::string raw;
    std::string text;
    bool operator==(const TValue&) const = default;
};

void PrintTo(const TValue& value, std::ostream* out) {
    *out << "{" << int(value.type) << ", \"" << value.raw << "\", \"" << value.text << "\"}";
}

TValue Value(uint8_t type, std::string raw, std::string text) {
    return {type, std::move(raw), std::move(text)};
}
// A delimiter, CR or LF where a value would start.
TValue Mark(char c) { return {static_cast<uint8_t>(c), std::string(1, c), std::string(1, c)}; }
TValue End() { return {0, "", ""}; }

// Every value up to and including the end of the text; counts a line after each LF.
std::vector<TValue> ReadAll(TImportParser& parser) {
    std::vector<TValue> values;
    for (;;) {
        const uint8_t type = parser.NextValue();
        values.push_back({type, parser.RawValueText(), parser.ValueText()});
        if (type == '\n') parser.NewLine();
        if (type == TImportParser::kEndOfText) return values;
    }
}

using TRecords = std::vector<std::vector<std::string>>;

// Drives the tokenizer the way the import does: the text goes in blocks of kImportBlockSize bytes, and
// when the rest of a block holds no complete line (and more text follows) that rest is moved to the
// start of the next block. A line ends with CR LF or LF; lines without any value are skipped.
TRecords ImportRecords(TImportParser& parser, std::string_view source) {
    TRecords records;
    std::vector<char> block(kImportBlockSize + 1);
    size_t carried = 0;
    size_t read = 0;
    int32_t line = 1;
    for (;;) {
        const size_t asked = kImportBlockSize - carried;
        const size_t got = std::min(asked, source.size() - read);
        std::memcpy(block.data() + carried, source.data() + read, got);
        std::fill(block.begin() + static_cast<ptrdiff_t>(carried + got), block.end(), '\0');
        read += got;
        const bool last = got < asked;
        parser.SetText(block.data(), line);
        std::vector<std::string> record{""};
        bool lineHasValue = false;
        for (bool blockDone = false; !blockDone;) {
            const uint8_t type = parser.NextValue();
            if (type == TImportParser::kEndOfText) {
                if (!last) parser.ErrorInvalid();
                if (lineHasValue) records.push_back(record);
                return records;
            }
            if (type == '\r' && parser.NextValue() != '\n') parser.ErrorExpected('\n');
            if (type == '\r' || type == '\n') {
                parser.NewLine();
                if (lineHasValue) records.push_back(record);
                record = {""};
                lineHasValue = false;
                const char* rest = block.data() + parser.ScanOffset();
                const size_t restLength = std::strlen(rest);
                if (!last && std::memchr(rest, '\n', restLength) == nullptr) {
                    std::memmove(block.data(), rest, restLength);
                    carried = restLength;
                    line = parser.Line();
                    blockDone = true;
                }
                continue;
            }
            lineHasValue = true;
            if (type == static_cast<uint8_t>(parser.Delimiter())) {
                record.emplace_back();
            } else {
                record.back() = parser.ValueText();
            }
        }
    }
}

class ImportParserTest : public ::testing::Test {
protected:
    ImportParserTest() {
        InstallEngine(&engine_);
        parser_.SetErrorCode(kErrImport);
        parser_.SetTableName("Items");
        parser_.SetContext("import data");
    }
    ~ImportParserTest() override { InstallEngine(nullptr); }

    TDataEngine engine_;
    TImportParser parser_{nullptr};
};

TEST_F(ImportParserTest, SplitsLinesIntoTypedValues) {
    struct Case {
        const char* name;
        char delimiter;
        std::string text;
        std::vector<TValue> values;
    };
    const Case cases[] = {
        {"quoted values keep their delimiters",
         ',',
         "a,'b,c',\"d\"\"e\"\r\n",
         {Value(1, "a", "a"), Mark(','), Value(3, "'b,c'", "b,c"), Mark(','), Value(4, "\"d\"\"e\"", "d\"e"),
          Mark('\r'), Mark('\n'), End()}},
        {"an empty value is a delimiter where a value would start", ',', ",,", {Mark(','), Mark(','), End()}},
        {"blanks before a value are skipped, blanks after a plain value kept",
         ',',
         " 'q' , x  ,\r\n",
         {Value(3, "'q'", "q"), Mark(','), Value(1, "x  ", "x  "), Mark(','), Mark('\r'), Mark('\n'), End()}},
        {"nothing after a closing quote belongs to the value",
         ',',
         "'a'b,\"c\" d",
         {Value(3, "'a'", "a"), Value(1, "b", "b"), Mark(','), Value(4, "\"c\"", "c"), Value(1, "d", "d"),
          End()}},
        {"a plain value undoubles both kinds of quote",
         ',',
         "12\"\" pipe,it''s,a'b",
         {Value(1, "12\"\" pipe", "12\" pipe"), Mark(','), Value(1, "it''s", "it's"), Mark(','),
          Value(1, "a'b", "a'b"), End()}},
        {"a quoted value undoubles only its own kind",
         ',',
         "'say \"\"hi\"\"',\"It''s\"",
         {Value(3, "'say \"\"hi\"\"'", "say \"\"hi\"\""), Mark(','), Value(4, "\"It''s\"", "It''s"), End()}},
        {"empty quoted values and a lone doubled quote",
         ',',
         "'',\"\"\"\"",
         {Value(3, "''", ""), Mark(','), Value(4, "\"\"\"\"", "\""), End()}},
        {"LF-only line ends",
         ';',
         "a;b\nc;\n",
         {Value(1, "a", "a"), Mark(';'), Value(1, "b", "b"), Mark('\n'), Value(1, "c", "c"), Mark(';'),
          Mark('\n'), End()}},
        {"a CR alone ends a plain value",
         ',',
         "a\rb",
         {Value(1, "a", "a"), Mark('\r'), Value(1, "b", "b"), End()}},
        {"tab-delimited, with a blank skipped",
         '\t',
         "\tx\t 1 ",
         {Mark('\t'), Value(1, "x", "x"), Mark('\t'), Value(1, "1 ", "1 "), End()}},
        {"a tab is not a blank", ',', "\tx", {Value(1, "\tx", "\tx"), End()}},
        {"a blank delimiter keeps its empty values",
         ' ',
         "a  'b c'",
         {Value(1, "a", "a"), Mark(' '), Mark(' '), Value(3, "'b c'", "b c"), End()}},
        {"a quote character as delimiter splits at it",
         '\'',
         "it's'\"a'b\"'",
         {Value(1, "it", "it"), Mark('\''), Value(1, "s", "s"), Mark('\''), Value(4, "\"a'b\"", "a'b"),
          Mark('\''), End()}},
        {"Windows-1252 bytes as values and delimiter",
         '\xA7',
         "caf\xE9\xA7\xFF",
         {Value(1, "caf\xE9", "caf\xE9"), Mark('\xA7'), Value(1, "\xFF", "\xFF"), End()}},
        {"the empty text", ',', "", {End()}},
        {"quoted values keep their line ends",
         ',',
         "'a\r\nb',\"c\nd\rx\"\r\n",
         {Value(3, "'a\r\nb'", "a\r\nb"), Mark(','), Value(4, "\"c\nd\rx\"", "c\nd\rx"), Mark('\r'),
          Mark('\n'), End()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parser_.SetDelimiter(c.delimiter);
        parser_.SetText(c.text.c_str());
        EXPECT_EQ(ReadAll(parser_), c.values);
    }
}

TEST_F(ImportParserTest, TheEndOfTheTextIsNeverConsumed) {
    TImportParser fresh(nullptr);
    EXPECT_EQ(fresh.NextValue(), TImportParser::kEndOfText);
    EXPECT_EQ(fresh.ValueText(), "");

    parser_.SetText("a");
    EXPECT_EQ(parser_.NextValue(), TImportParser::kPlainValue);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(parser_.NextValue(), TImportParser::kEndOfText) << i;
    EXPECT_EQ(parser_.ScanOffset(), 1u);
    EXPECT_EQ(parser_.RawValueText(), "");
}

// Before the last block, a quoted value cut by the end of the block is no error: it comes back as the end
// of the text with the scan position at the zero, so that the owner carries its line over; in the last
// block the same text raises the unclosed quote.
TEST_F(ImportParserTest, AQuotedValueCutByTheBlockEndWaitsForTheNextBlock) {
    const std::string text = "a,\"b\r\nc";
    parser_.SetMoreTextFollows(true);
    parser_.SetText(text.c_str());
    EXPECT_EQ(parser_.NextValue(), TImportParser::kPlainValue);
    EXPECT_EQ(parser_.NextValue(), ',');
    EXPECT_EQ(parser_.NextValue(), TImportParser::kEndOfText);
    EXPECT_EQ(parser_.ScanOffset(), text.size());
    EXPECT_EQ(parser_.NextValue(), TImportParser::kEndOfText);

    parser_.SetMoreTextFollows(false);
    parser_.SetText(text.c_str());
    try {
        ReadAll(parser_);
        ADD_FAILURE() << "no error raised";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrImport);
        EXPECT_EQ(error.MessageText(), "Expected \" but instead found \"b\r\nc in import data");
    }
}

TEST_F(ImportParserTest, ErrorsCarryTheMessageLineAndColumn) {
    const auto readAll = [](TImportParser& p) { ReadAll(p); };
    const std::string longValue(300, 'x');
    struct Case {
        const char* name;
        std::string text;
        int32_t firstLine;
        std::function<void(TImportParser&)> act;
        std::string message;
        int32_t line, column;
    };
    const Case cases[] = {
        {"an unclosed quote at the end of the block quotes the whole value", "'abc", 1, readAll,
         "Expected ' but instead found 'abc in import data", 1, 1},
        {"an unclosed quote runs over line ends to the end of the text", "x,\"ab\r\nnext", 1, readAll,
         "Expected \" but instead found \"ab\r\nnext in import data", 1, 3},
        {"a lone quote", "a,'", 1, readAll, "Expected ' but instead found ' in import data", 1, 3},
        {"positions on a later line", "ok\n  'x", 1, readAll,
         "Expected ' but instead found 'x in import data", 2, 3},
        {"a block that starts on line 40", "a\nb,'c", 40, readAll,
         "Expected ' but instead found 'c in import data", 41, 3},
        {"expected at the end of the text is missing", "a,", 1,
         [](TImportParser& p) {
             ReadAll(p);
             p.ErrorExpected('"');
         },
         "Missing \" in import data", 1, 3},
        {"expected with something else found", "a\rb", 1,
         [](TImportParser& p) {
             p.NextValue();
             p.NextValue();
             p.NextValue();
             p.ErrorExpected('\n');
         },
         "Expected \n but instead found b in import data", 1, 3},
        {"an invalid value keeps its blanks", "1,12x ,3", 1,
         [](TImportParser& p) {
             for (int i = 0; i < 3; ++i) p.NextValue();
             p.ErrorInvalid();
         },
         "Invalid expression 12x  found  in import data", 1, 3},
        {"a message of the owner", "a,b", 1,
         [](TImportParser& p) {
             p.NextValue();
             p.Error("Invalid number of fields");
         },
         "Invalid number of fields in import data", 1, 1},
        {"a long message is cut", "'" + longValue, 1, readAll,
         ("Expected ' but instead found '" + longValue + " in import data").substr(0, 255), 1, 1},
    };
    const std::string prefix = "An error occurred during the import into the table 'Items' - ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parser_.SetDelimiter(',');
        parser_.SetText(c.text.c_str(), c.firstLine);
        try {
            c.act(parser_);
            ADD_FAILURE() << "no error raised";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrImport);
            EXPECT_EQ(error.TableName(), "Items");
            EXPECT_EQ(error.MessageText(), c.message);
            EXPECT_EQ(error.Line(), c.line);
            EXPECT_EQ(error.Column(), c.column);
            EXPECT_EQ(std::string(error.what()),
                      "KORVEL Engine Error # 11309 " + (prefix + c.message).substr(0, 254));
        }
    }
}

// A line of the form pad / x,"d""e",y / z, with the block boundary moved across every character of the
// middle line: the tokenizer sees each value cut at the end of a block, and the carried-over rest gives
// the same records.
TEST_F(ImportParserTest, ValuesCrossTheBlockBoundary) {
    const TRecords expected = {{"pad"}, {"x", "d\"e", "y"}, {"z"}};
    for (const std::string lineEnd : {"\r\n", "\n"}) {
        const std::string middle = "x,\"d\"\"e\",y" + lineEnd;
        for (size_t cut = 0; cut <= middle.size(); ++cut) {
            SCOPED_TRACE("line end " + std::to_string(lineEnd.size()) + " byte(s), cut after " +
                         std::to_string(cut));
            // The first line fills the block up to the cut in the middle line.
            std::string first = "pad";
            first.append(kImportBlockSize - cut - lineEnd.size() - first.size(), ' ');
            const std::string source = first + lineEnd + middle + "z" + lineEnd;
            ASSERT_EQ(source.find(middle), kImportBlockSize - cut);
            TRecords records = ImportRecords(parser_, source);
            ASSERT_FALSE(records.empty());
            records[0][0].resize(3);
            EXPECT_EQ(records, expected);
        }
    }
}

// Random records, written the way an export writes them (quoted where needed, doubled quotes, empty
// values left empty), come back exactly through several 64 KB blocks.
TEST_F(ImportParserTest, RandomRecordsRoundTripThroughBlocks) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const std::string alphabet = "ab1 ,;'\"\t\xE9";

    for (const char delimiter : {',', ';', '\t'}) {
        for (const std::string lineEnd : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::string("delimiter ") + std::to_string(int(delimiter)) + ", line end " +
                         std::to_string(lineEnd.size()));
            TRecords records;
            std::string source;
            while (source.size() < 3 * kImportBlockSize) {
                std::vector<std::string> record(static_cast<size_t>(1 + draw(8)));
                for (size_t i = 0; i < record.size(); ++i) {
                    std::string& value = record[i];
                    for (int n = draw(12); n > 0; --n)
                        value += alphabet[static_cast<size_t>(draw(int(alphabet.size())))];
                    const bool plainOk =
                        !value.empty() && value.front() != ' ' &&
                        value.find_first_of(std::string("'\"") + delimiter) == std::string::npos;
                    const bool emptyOk = value.empty() && record.size() > 1;
                    if (i > 0) source += delimiter;
                    if ((plainOk || emptyOk) && draw(3) > 0) {
                        source += value;
                    } else {
                        const char quote = draw(2) ? '\'' : '"';
                        source.append(static_cast<size_t>(draw(3)), ' ');
                        source += quote;
                        for (const char c : value) {
                            source += c;
                            if (c == quote) source += c;
                        }
                        source += quote;
                    }
                }
                source += lineEnd;
                records.push_back(std::move(record));
            }
            // The last line may end without a line end.
            if (draw(2)) source.resize(source.size() - lineEnd.size());

            parser_.SetDelimiter(delimiter);
            ASSERT_EQ(ImportRecords(parser_, source), records);
        }
    }
}

// Any text either splits into values, ending with 0, or raises the import error; every call reads at
// least one character until the end, and no read passes the terminating zero (checked by ASan: each
// text lies in a buffer of its exact size).
TEST_F(ImportParserTest, MalformedTextRaisesTheImportErrorAndNeverOverruns) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string likely = "'\"\r\n ,a\t";
    for (int round = 0; round < 20000; ++round) {
        const size_t length = random() % 40;
        std::vector<char> text(length + 1, '\0');
        for (size_t i = 0; i < length; ++i) {
            text[i] = random() % 4 ? likely[random() % likely.size()] : static_cast<char>(1 + random() % 255);
        }
        parser_.SetText(text.data());
        const size_t textLength = std::strlen(text.data());
        try {
            size_t calls = 0;
            while (parser_.NextValue() != TImportParser::kEndOfText) {
                ASSERT_LE(++calls, textLength) << "round " << round;
                if (parser_.IsValueType('\n')) parser_.NewLine();
            }
            EXPECT_EQ(parser_.ScanOffset(), textLength);
        } catch (const EKORVELEngineError& error) {
            ASSERT_EQ(error.ErrorCode(), kErrImport) << "round " << round;
            EXPECT_EQ(error.MessageText().rfind("Expected ", 0), 0u) << error.MessageText();
            EXPECT_GE(error.Column(), 1);
            EXPECT_LE(parser_.ScanOffset(), textLength);
        }
    }
}

}  // namespace
}  // namespace korvel
