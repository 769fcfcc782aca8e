// Delimited import text split into cells: plain and quoted values, empty
// cells from delimiters, other delimiters, and the engine's error for a
// quote left open.
#include "engine/components/transfer/delimited_cells.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/storage/core/engine_error.h"

namespace korvel::components {
namespace {

// The cells joined by "|", each line's end as "/".
std::string Split(const std::string& text, char delimiter) {
    std::string cells;
    bool first = true;
    SplitDelimitedText(
        text, delimiter, "list.txt",
        [&](std::string cell) {
            cells += (first ? "" : "|") + cell;
            first = false;
        },
        [&] {
            cells += "/";
            first = true;
        });
    return cells;
}

TEST(DelimitedCellsTest, ValuesQuotesAndEmptyCellsSplitAsATableImportSplitsThem) {
    struct TCase {
        const char* text;
        char delimiter;
        const char* cells;
    };
    const TCase cases[] = {
        {"a,b\nc,d\n", ',', "a|b/c|d/"},
        {"a,b", ',', "a|b"},
        // A delimiter with nothing before it or at the end of a line is an empty cell.
        {",x,\n,\n", ',', "|x|/|/"},
        {"'it''s',\"say \"\"hi\"\"\"\n", ',', "it's|say \"hi\"/"},
        {"\"a,b\",c\n", ',', "a,b|c/"},
        {"a;b,c\n", ';', "a|b,c/"},
        {"a\tb\n\n", '\t', "a|b//"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Split(c.text, c.delimiter), c.cells) << c.text;
}

// The tokenizer raises its errors through the engine of the process.
class DelimitedCellsErrorTest : public ::testing::Test {
protected:
    DelimitedCellsErrorTest() { InitializeComponents(); }
    ~DelimitedCellsErrorTest() override { FinalizeComponents(); }
};

TEST_F(DelimitedCellsErrorTest, AQuoteLeftOpenRaisesTheImportErrorNamingTheSourceAfterTheCellsBeforeIt) {
    std::string cells;
    try {
        SplitDelimitedText(
            "a,b\n\"open,c\n", ',', "list.txt", [&](std::string cell) { cells += cell + "|"; },
            [&] { cells += "/"; });
        ADD_FAILURE() << "an unclosed quote was split";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrImport);
        EXPECT_NE(std::string(error.what()).find("list.txt"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("import data"), std::string::npos) << error.what();
    }
    EXPECT_EQ(cells, "a|b|/");
}

}  // namespace
}  // namespace korvel::components
