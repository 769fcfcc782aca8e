// The import's files read into the wizard's first grid: delimited text in
// its forms and encodings, workbooks of the earlier version, and files that
// cannot be read, which give a clear error and no grid.
#include "app/import/import_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/types/engine_errors.h"
#include "platform/locale/format_settings.h"
#include "tests/app/data/pantry_fixture.h"
#include "tests/app/import/workbook_writer.h"
#include "tests/app/transfer/transfer_fixture.h"

namespace marketly {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Copies the whole grid for comparison, row 0 (the headers or the first line) included.
TRows RowsOf(const TImportGrid& grid) {
    TRows rows;
    for (int r = 0; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
    return rows;
}

class ImportFilesTest : public PantryFixture {
protected:
    // Puts the content in the test's own folder and returns the full path; the bytes are given as
    // a std::string, so they may hold zeros.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = folder_.Path() + "/" + name;
        WriteFile(path, content);
        return path;
    }
};

TEST_F(ImportFilesTest, DelimitedTextGivesOneRowPerLine) {
    struct TCase {
        const char* what;
        std::string content;
        // Without a value the line is not split at all: "a,b" stays one cell.
        std::optional<char> delimiter;
        TRows rows;
    };
    // The expected grids share some rules. There are at least two rows, so "x,y" gets an empty
    // second one and an empty file gives two rows of one empty cell. Rows are as wide as the
    // widest line and blank lines are dropped: "a,,c", ",b", two blank lines and "z" give three
    // rows of three cells. Accented letters come out as single Windows-1252 bytes whatever the
    // file's encoding, E9 for the e in the UTF-8 and UTF-16 cases too. The UTF-16 text states its
    // length, 16, because it holds zero bytes: 2 for the mark and 2 for each of 7 characters.
    const std::vector<TCase> cases = {
        {"header and rows, trailing newline",
         "Store,Product,Price\nA,Milk,2.50\nB,Eggs,\n",
         ',',
         {{"Store", "Product", "Price"}, {"A", "Milk", "2.50"}, {"B", "Eggs", ""}}},
        {"semicolons",
         "Store;Product;Price\nA;Milk;1",
         ';',
         {{"Store", "Product", "Price"}, {"A", "Milk", "1"}}},
        {"quoted delimiters and quotes",
         "a,\"b,c\",\"say \"\"hi\"\"\"\nd,e,f\n",
         ',',
         {{"a", "b,c", "say \"hi\""}, {"d", "e", "f"}}},
        {"BEL delimiter",
         "Store\aProduct\r\nA\aMilk, whole\r\n",
         '\a',
         {{"Store", "Product"}, {"A", "Milk, whole"}}},
        {"one line gets an empty data row", "x,y", ',', {{"x", "y"}, {"", ""}}},
        {"ragged lines are widened, empty cells kept",
         "a,,c\n,b\n\n\nz\n",
         ',',
         {{"a", "", "c"}, {"", "b", ""}, {"z", "", ""}}},
        {"lone CR line ends", "a,b\rc,d\r", ',', {{"a", "b"}, {"c", "d"}}},
        {"no delimiter: a line is a cell", "a,b\nc;d\n", std::nullopt, {{"a,b"}, {"c;d"}}},
        {"empty file", "", ',', {{""}, {""}}},
        {"Windows-1252 text", "Caf\xE9,Cr\xE8me\n", ',', {{"Caf\xE9", "Cr\xE8me"}, {"", ""}}},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9,x\n",
         ',',
         {{"Caf\xE9", "x"}, {"", ""}}},
        {"UTF-16 with its mark",
         std::string("\xFF\xFE"
                     "C\0a\0f\0\xE9\0,\0x\0\n\0",
                     16),
         ',',
         {{"Caf\xE9", "x"}, {"", ""}}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(RowsOf(LoadDelimitedText(File("in.txt", c.content), c.delimiter)), c.rows) << c.what;
    }
}

TEST_F(ImportFilesTest, LargeAndBadTextFilesReadOrFailClearly) {
    std::string many = "Product,Price\n";
    // 100000 lines and the header make 100001 rows; Cell takes the column first, so Cell(0,
    // 100000) is the first cell of the last line, item99999.
    for (int i = 0; i < 100000; ++i)
        many += "item" + std::to_string(i) + "," + std::to_string(i % 100) + "\n";
    const TImportGrid big = LoadDelimitedText(File("many.txt", many), ',');
    EXPECT_EQ(big.RowCount(), 100001);
    EXPECT_EQ(big.Cell(0, 100000), "item99999");

    // A cell of 1048576 letters is cut to kMaxImportCellLength instead of failing, and the cell
    // after it must still be read whole in its own column.
    const TImportGrid wide =
        LoadDelimitedText(File("long.txt", "a,b\n" + std::string(1 << 20, 'x') + ",y\n"), ',');
    EXPECT_EQ(wide.Cell(0, 1), std::string(kMaxImportCellLength, 'x'));
    EXPECT_EQ(wide.Cell(1, 1), "y");

    // The length 6 keeps the zero byte in the string; without it the text would end at "a,b" and
    // be a good file.
    EXPECT_THROW(LoadDelimitedText(File("binary.txt", std::string("a,b\0c\n", 6)), ','), EImportFileError);
    EXPECT_THROW(LoadDelimitedText(folder_.Path() + "/missing.txt", ','), EImportFileError);
    // 2000 commas make 2001 cells in one line, more columns than the import takes.
    EXPECT_THROW(LoadDelimitedText(File("cols.txt", std::string(2000, ',')), ','), EImportFileError);
    // Caught by hand rather than with EXPECT_THROW, to look at the error code and to see that the
    // message names the file.
    try {
        LoadDelimitedText(File("quote.txt", "a,b\n\"open,c\n"), ',');
        ADD_FAILURE() << "an unclosed quote was read";
    } catch (const korvel::EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), korvel::kErrImport);
        EXPECT_NE(std::string(error.what()).find("quote.txt"), std::string::npos) << error.what();
    }
}

TEST_F(ImportFilesTest, AWorkbookGivesItsCellsUnderTheEarlierVersionsHeaders) {
    const std::string path = folder_.Path() + "/old.lrx";
    // Nine columns on the first sheet: the seventh to ninth go; numbers are
    // read as the user would type them; each sheet row with a cell is a row.
    WriteWorkbook(
        path,
        {TWorkbookSheet{"List",
                        {{0, 0, std::string("Milk")},
                         {0, 1, std::string(" Acme ")},
                         {0, 2, std::string("1")},
                         {0, 3, std::string("gal")},
                         {0, 4, 2.49},
                         {0, 5, std::string("2")},
                         {0, 6, std::string("x7")},
                         {0, 7, std::string("x8")},
                         {0, 8, std::string("x9")},
                         {1, 0, std::string("Eggs")},
                         {1, 4, std::string("3.10")}}},
         TWorkbookSheet{"More", {{0, 0, std::string("Bread")}, {0, 1, 7.0}, {0, 2, std::string("16 oz")}}}});
    EXPECT_TRUE(IsWorkbookFile(path));
    // Cells are given as row, column, value. The number 2.49 becomes "2.49" and 7.0 becomes "7",
    // while the text "3.10" keeps its zero. Blanks around " Acme " are dropped, "16 oz" stays
    // whole in the Size column, and the second sheet's row follows the first sheet's under the
    // same single header.
    EXPECT_EQ(RowsOf(LoadWorkbook(path)), (TRows{{"Product", "Brand", "Size", "Unit", "Price", "Quantity"},
                                                 {"Milk", "Acme", "1", "gal", "2.49", "2"},
                                                 {"Eggs", "", "", "", "3.10", ""},
                                                 {"Bread", "7", "16 oz", "", "", ""}}));

    // Each sheet row is its own row, also when its only cell stands in the
    // column of the one before or right of it; a row without cells gives none.
    WriteWorkbook(path, {TWorkbookSheet{"List",
                                        {{0, 0, std::string("Milk")},
                                         {1, 0, std::string("Eggs")},
                                         {2, 1, std::string("Acme")},
                                         {3, 2, 1.0},
                                         {4, 1, std::string("Best")},
                                         {4, 3, std::string("oz")}}}});
    // Judged by columns alone, Eggs, Acme and 1 (columns 0, 1 and 2) would look like one row
    // running to the right; the sheet's row numbers must keep them three. Best and oz share sheet
    // row 4 and so stay together.
    EXPECT_EQ(RowsOf(LoadWorkbook(path)), (TRows{{"Product", "Brand", "Size", "Unit", "Price", "Quantity"},
                                                 {"Milk", "", "", "", "", ""},
                                                 {"Eggs", "", "", "", "", ""},
                                                 {"", "Acme", "", "", "", ""},
                                                 {"", "", "1", "", "", ""},
                                                 {"", "Best", "", "oz", "", ""}}));

    // Numbers in the regional settings' form, as the user's own typing would be.
    struct TNumberCase {
        double value;
        char decimalSeparator;
        const char* text;
    };
    // Whole numbers lose their fraction (3.0 gives "3"), 1234.5 gets no thousand separator, and a
    // decimal comma gives "2,5".
    const TNumberCase numbers[] = {
        {2.5, '.', "2.5"},     {3.0, '.', "3"},         {12.0, '.', "12"}, {4.99, '.', "4.99"},
        {-0.75, '.', "-0.75"}, {1234.5, '.', "1234.5"}, {2.5, ',', "2,5"},
    };
    for (const TNumberCase& n : numbers) {
        platform::TFormatSettings settings = platform::FormatSettings();
        settings.DecimalSeparator = n.decimalSeparator;
        // The two separators are swapped together, so that they never are the same character.
        settings.ThousandSeparator = n.decimalSeparator == ',' ? '.' : ',';
        // Holds the settings until the end of this pass, so it has to stay alive while
        // LoadWorkbook turns the number into text.
        const platform::TScopedFormatSettings pinned(settings);
        WriteWorkbook(path, {TWorkbookSheet{"List", {{0, 0, std::string("Tea")}, {0, 4, n.value}}}});
        // Row 1 is the first row under the headers; the number was written in column 4, Price.
        EXPECT_EQ(RowsOf(LoadWorkbook(path))[1], (std::vector<std::string>{"Tea", "", "", "", n.text, ""}))
            << n.value << " " << n.decimalSeparator;
    }

    // The file's name does not make it a workbook: delimited text and an empty file, both named
    // .LRX, are refused with the import's own error.
    for (const std::string& content : {std::string("Store,Product\nA,B\n"), std::string()}) {
        EXPECT_THROW(LoadWorkbook(File("fake.LRX", content)), EImportFileError);
    }
}

}  // namespace
}  // namespace marketly
