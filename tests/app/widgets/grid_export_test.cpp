/*
 * Checks the text, HTML and SYLK exports of a data grid, and the file written from one, against
 * expected output. The fixture builds a three-row shopping list with a grid on it, and its tests
 * hand that grid to the export functions. For SYLK, a small reader parses the output back into
 * cells, which are compared with the wanted table. The test of long lists builds its own 300 rows.
 */
#include "app/widgets/grid_export.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <utility>

#include "app/widgets/data_grid.h"
#include "platform/base/exceptions.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

// A list of three entries whose Store column is hidden; TaxRate and StoreID are hidden anyway.
class GridExportTest : public testing::Test {
protected:
    GridExportTest() {
        std::vector<TEntry> entries = FiveEntries();
        entries.resize(3);
        // The products carry characters that the formats treat specially: angle brackets,
        // ampersand and both quotes for HTML, and in the next entry the semicolon and double quote
        // for SYLK.
        entries[1].product = "<b>Bread</b> & \"rolls\" 'n' jam";
        entries[2].product = "Salt;pepper \"fine\"";
        data_ = MakeShopList(entries);
        data_->FieldByName("Store").SetVisible(false);
        source_.SetDataSet(data_.get());
        data_->Open();
        grid_ = std::make_unique<TDataGrid>(&source_);
    }

    // Declaration order matters: members are destroyed in reverse, so the grid goes before the
    // source it points to, and the source before its dataset.
    std::unique_ptr<TVectorDataSet> data_;
    TDataSource source_;
    std::unique_ptr<TDataGrid> grid_;
};

TEST_F(GridExportTest, TextHasTheShownColumnsAndEveryRow) {
    EXPECT_EQ(ExportText(*grid_),
              "ShopID\tProduct\tPrice\tQty\tTotal\n"
              "A1\tMilk\t$1.25\t2\t$2.50\n"
              "A2\t<b>Bread</b> & \"rolls\" 'n' jam\t$2.50\t1\t$2.50\n"
              "A3\tSalt;pepper \"fine\"\t$4.00\t1\t$4.00\n");
}

TEST_F(GridExportTest, HtmlEscapesMarkupInTitlesAndValues) {
    // Set after the grid was built, so the export has to pick up a title changed later.
    data_->FieldByName("Quantity").SetDisplayLabel("Qty <n>");
    EXPECT_EQ(
        ExportHtml(*grid_),
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<table border=\"1\">\n"
        "<tr><th>ShopID</th><th>Product</th><th>Price</th><th>Qty &lt;n&gt;</th><th>Total</th></tr>\n"
        "<tr><td>A1</td><td>Milk</td><td align=\"right\">$1.25</td><td align=\"right\">2</td>"
        "<td align=\"right\">$2.50</td></tr>\n"
        "<tr><td>A2</td><td>&lt;b&gt;Bread&lt;/b&gt; &amp; &quot;rolls&quot; &#39;n&#39; jam</td>"
        "<td align=\"right\">$2.50</td><td align=\"right\">1</td><td align=\"right\">$2.50</td></tr>\n"
        "<tr><td>A3</td><td>Salt;pepper &quot;fine&quot;</td><td align=\"right\">$4.00</td>"
        "<td align=\"right\">1</td><td align=\"right\">$4.00</td></tr>\n"
        "</table>\n</body>\n</html>\n");
}

// Reads a symbolic-link spreadsheet file as a spreadsheet program does: records of fields
// separated by ';' (";;" stands for a ';' inside a field), an ID record first and an E record
// last; C records place a K value at Y (row) and X (column), a text value in quotes with '"'
// doubled. Fails the test on anything else.
std::map<std::pair<int, int>, std::string> ReadSylk(const std::string& file) {
    std::map<std::pair<int, int>, std::string> cells;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < file.size()) {
        const size_t end = file.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "record without CR LF";
        // ASSERT macros need a void function, so the loop is left by hand. Otherwise end + 2 would
        // wrap npos round to 1 and the scan would start over from there.
        if (end == std::string::npos) break;
        lines.push_back(file.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(0, 4), "ID;P");
    EXPECT_EQ(lines.back(), "E");
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::vector<std::string> fields(1);
        const std::string& line = lines[i];
        for (size_t k = 0; k < line.size(); ++k) {
            // The pair is tested before the single separator, so that K"Salt;;pepper" stays one
            // field holding Salt;pepper instead of being split.
            if (line[k] == ';' && k + 1 < line.size() && line[k + 1] == ';') {
                fields.back() += ';';
                ++k;
            } else if (line[k] == ';') {
                fields.emplace_back();
            } else {
                fields.back() += line[k];
            }
        }
        // The B record gives the table's extent, not a cell; the calling test looks for it in the
        // raw text.
        if (fields[0] == "B") continue;
        EXPECT_EQ(fields[0], "C") << line;
        int y = 0;
        int x = 0;
        std::string value;
        // Tells an empty value, K"", from a record without a K field; value is empty in both
        // cases.
        bool hasValue = false;
        for (size_t f = 1; f < fields.size(); ++f) {
            const std::string& field = fields[f];
            if (field[0] == 'Y') y = std::stoi(field.substr(1));
            if (field[0] == 'X') x = std::stoi(field.substr(1));
            if (field[0] == 'K') {
                EXPECT_TRUE(field.size() >= 3 && field[1] == '"' && field.back() == '"') << line;
                // Drops the K and the opening quote in front and the closing quote behind: K"A1"
                // has 5 characters, so 2 are taken from index 2.
                const std::string quoted = field.substr(2, field.size() - 3);
                for (size_t q = 0; q < quoted.size(); ++q) {
                    if (quoted[q] == '"') {
                        EXPECT_TRUE(q + 1 < quoted.size() && quoted[q + 1] == '"') << "lone quote: " << line;
                        // Steps to the second quote of the pair, so that only one is appended.
                        ++q;
                    }
                    value += quoted[q];
                }
                hasValue = true;
            }
        }
        // Rows and columns count from 1, so a 0 left here means that Y or X was missing.
        EXPECT_TRUE(y > 0 && x > 0 && hasValue) << line;
        EXPECT_TRUE(cells.emplace(std::make_pair(y, x), value).second) << "cell twice: " << line;
    }
    return cells;
}

TEST_F(GridExportTest, SylkReadsBackAsTheGridsCells) {
    const std::string file = ExportSylk(*grid_);
    EXPECT_NE(file.find("\r\nB;Y4;X5\r\n"), std::string::npos);
    const std::map<std::pair<int, int>, std::string> cells = ReadSylk(file);
    const std::vector<std::vector<std::string>> expected = {
        {"ShopID", "Product", "Price", "Qty", "Total"},
        {"A1", "Milk", "$1.25", "2", "$2.50"},
        {"A2", "<b>Bread</b> & \"rolls\" 'n' jam", "$2.50", "1", "$2.50"},
        {"A3", "Salt;pepper \"fine\"", "$4.00", "1", "$4.00"},
    };
    std::map<std::pair<int, int>, std::string> wanted;
    for (size_t y = 0; y < expected.size(); ++y) {
        for (size_t x = 0; x < expected[y].size(); ++x)
            wanted[{static_cast<int>(y + 1), static_cast<int>(x + 1)}] = expected[y][x];
    }
    EXPECT_EQ(cells, wanted);
}

TEST(GridExportLongTest, EveryRowIsExportedOrNone) {
    auto data = MakeLongShopList(300);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    // Rows the grid has not painted are read for the export.
    const std::string text = ExportText(grid);
    // 300 entries and the title line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 301);
    EXPECT_NE(text.find("\nK00300\tAlma\tItem 300\t$75.00\t4\t$300.00\n"), std::string::npos);

    // While the dataset edits, unread rows cannot be read: no export with blank rows.
    data->FieldByName("Store").SetVisible(false);  // reloads the grid: nothing read yet
    data->Edit();
    EXPECT_THROW(ExportSylk(grid), EDatabaseError);
    // Ends the edit, after which the same grid can read its remaining rows and export them.
    data->Cancel();
    // The titles take Y1, so entry 300 stands at Y301.
    EXPECT_NE(ExportSylk(grid).find("C;Y301;X1;K\"K00300\""), std::string::npos);
}

TEST_F(GridExportTest, FileIsWrittenWholeOrLeftAsItWas) {
    QTemporaryDir folder;
    const QString name = folder.filePath("list.htm");
    ExportGrid(*grid_, name, TExportFormat::kHtml);
    QFile written(name);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file was opened without the Text flag, so its bytes are compared with no line-end
    // conversion.
    EXPECT_EQ(written.readAll().toStdString(), ExportHtml(*grid_));

    const QString missing = folder.filePath("no such folder/list.txt");
    // The parent folder does not exist, so the file cannot be created; the failure must reach the
    // caller as an exception.
    EXPECT_THROW(ExportGrid(*grid_, missing, TExportFormat::kText), platform::Exception);
    EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
}  // namespace marketly::test
