// The import wizard driven offscreen on real tables: the second page from
// the file and its options, the third page's headers and cells, and Finish
// with its checks and the lookup names it adds.
#include "app/import/import_wizard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "app/import/import_rules.h"
#include "tests/app/import/import_fixture.h"
#include "tests/app/import/workbook_writer.h"

namespace marketly {
namespace {

using TRow = std::vector<std::string>;

// Adds nothing of its own: the database, the scripted prompter and the helpers that open a wizard
// on a file are inherited, so a change to the fixture reaches each test here.
class ImportWizardTest : public ImportFixture {};

// The headers expected in columns 3 to 9. Three named columns and these seven make ten, the width
// of the third page for a file of no more than three columns.
const TRow kNA7 = {"N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A"};

// From the file through the second page's options to the third page.
TEST_F(ImportWizardTest, TheThirdPageIsBuiltFromTheSecond) {
    // The tab member comes last with a default, so that a case which leaves the box alone can omit
    // it.
    struct TCase {
        const char* what;
        std::string content;
        std::string delimiter;  // typed into the delimiter edit; empty: ","
        bool headers;
        bool pantryDelimiter;
        TRow finalHeaders;  // the first three
        TRow firstRow;      // the first three cells of data row 1
        bool tab = false;   // the Tab box clicked
    };
    // Each case has one data row that matters and at most three columns. Blank cells are filled by
    // their header: Price becomes 0.00, Size and Quantity become 1, and a Size in words keeps its
    // number, so "16 oz" gives 16. A header is trimmed but keeps its case, and one that names no
    // field, such as "Bogus" or "Product, brand", turns into N/A. Two Size columns pass here
    // because duplicates are refused only at Finish.
    const std::vector<TCase> cases = {
        {"a ; header line names the fields",
         "Store;Product;Price\nA;Milk;2\n",
         ";",
         true,
         false,
         {"Store", "Product", "Price"},
         {"A", "Milk", "2"}},
        {"without headers the header line is a row",
         "Store;Product;Price\nA;Milk;2\n",
         ";",
         false,
         false,
         {"N/A", "N/A", "N/A"},
         {"Store", "Product", "Price"}},
        {"names in other case and blanks are taken as written",
         " store ,PRICE,Bogus\nA,1,x\n",
         "",
         true,
         false,
         {"store", "PRICE", "N/A"},
         {"A", "1", "x"}},
        {"blank Price and Size, a Size in words",
         "Price,Size,Quantity\n,16 oz,\n",
         "",
         true,
         false,
         {"Price", "Size", "Quantity"},
         {"0.00", "16", "1"}},
        {"a blank Size is 1, a Size of 0 is cleaned",
         "Size,Size\n ,0 lb\n",
         "",
         true,
         false,
         {"Size", "Size", "N/A"},
         {"1", "0", ""}},
        {"the Pantry Delimiter",
         "Store\aProduct\nA\aMilk, whole\n",
         "",
         true,
         true,
         {"Store", "Product", "N/A"},
         {"A", "Milk, whole", ""}},
        {"a first line in tabs opens with the tab",
         "Store\tProduct\tPrice\nA\tMilk, whole\t2\n",
         "",
         true,
         false,
         {"Store", "Product", "Price"},
         {"A", "Milk, whole", "2"}},
        {"the tab chosen where the first line holds the comma too",
         "Store\tProduct, brand\tPrice\nA\tMilk, whole\t2\n",
         "",
         true,
         false,
         {"Store", "N/A", "Price"},
         {"A", "Milk, whole", "2"},
         true},
    };
    for (const TCase& c : cases) {
        // The wizard is already on the second page when it comes back, which is why a single
        // next() below reaches the third.
        TImportWizard& wizard = OpenOn(File("in.txt", c.content));
        // An empty delimiter leaves the edit as the wizard set it, so the case in tabs proves that
        // the tab was picked from the file itself.
        if (!c.delimiter.empty())
            wizard.findChild<QLineEdit*>("edtDelimiter")->setText(QString::fromStdString(c.delimiter));
        if (c.pantryDelimiter) wizard.findChild<QCheckBox*>("chkPantryDelimiter")->click();
        if (c.tab) wizard.findChild<QCheckBox*>("chkTabDelimiter")->click();
        // The headers box starts checked, so a click is what turns it off; the header line then
        // becomes data row 1.
        if (!c.headers) wizard.findChild<QCheckBox*>("chkHeaders")->click();
        wizard.next();
        ASSERT_EQ(wizard.currentId(), TImportWizard::kFieldsPage) << c.what;
        const TImportGrid& final = wizard.FinalGrid();
        // The width is fixed by the wizard and not by the file: two columns in the file still give
        // the full grid, with the rest headed N/A.
        EXPECT_EQ(final.ColCount(), kFinalColumns) << c.what;
        EXPECT_EQ(TRow(final.Row(0).begin(), final.Row(0).begin() + 3), c.finalHeaders) << c.what;
        EXPECT_EQ(TRow(final.Row(0).begin() + 3, final.Row(0).end()), kNA7) << c.what;
        EXPECT_EQ(TRow(final.Row(1).begin(), final.Row(1).begin() + 3), c.firstRow) << c.what;
        // Row 0 holds the headers, so the rows that can be selected count from 1, and all of them
        // start out selected.
        std::vector<int> all;
        for (int r = 1; r < final.RowCount(); ++r) all.push_back(r);
        EXPECT_EQ(wizard.SelectedRows(), all) << c.what;
    }
    // The prompter is not reset inside the loop, so this one check covers all the cases: none of
    // them may raise a message.
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ImportWizardTest, ElevenColumnsAreRefusedUntilOneIsDeleted) {
    // Ten of the eleven headers name no field, so the exception for the program's own export,
    // whose columns each match a field, does not apply.
    TImportWizard& wizard = OpenOn(File("wide.csv", "a,b,c,d,e,f,g,h,i,j,Store\n1,2,3,4,5,6,7,8,9,10,A\n"));
    wizard.next();
    // The refusal leaves the wizard on the same page with the grid intact, so the user can delete
    // a column and try again.
    EXPECT_EQ(wizard.currentId(), TImportWizard::kDataPage);
    EXPECT_EQ(Shown(), TRow{kTooManyColumnsMessage});
    // No keeps the column; Yes deletes the current one.
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    // Deleting asks first, so an answer has to be queued before each call.
    wizard.DeleteSelectedColumn();
    EXPECT_EQ(wizard.ImportGrid().ColCount(), 11);
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    wizard.DeleteSelectedColumn();
    EXPECT_EQ(wizard.ImportGrid().ColCount(), 10);
    // The current column is the first one, "a", so "b" moves into its place. Cell takes the column
    // first, then the row.
    EXPECT_EQ(wizard.ImportGrid().Cell(0, 0), "b");
    wizard.AddColumn();  // never past ten
    EXPECT_EQ(wizard.ImportGrid().ColCount(), 10);
    wizard.next();
    EXPECT_EQ(wizard.currentId(), TImportWizard::kFieldsPage);
    // Store was column 10 and moved to 9 with the deletion; its header is still recognised there.
    EXPECT_EQ(wizard.FinalGrid().Cell(9, 0), "Store");
}

// The tab follows the file chosen: on for a file in tabs, off again for a
// file in commas chosen after it, and a delimiter typed replaces it.
TEST_F(ImportWizardTest, TheTabIsChosenForAFileInTabsOnly) {
    TImportWizard& wizard = OpenOn(File("list.txt", "Store\tProduct\nA\tMilk\n"));
    auto* tab = wizard.findChild<QCheckBox*>("chkTabDelimiter");
    EXPECT_TRUE(tab->isChecked());
    EXPECT_EQ(wizard.ImportGrid().Row(0), (TRow{"Store", "Product"}));
    // Leaving the second page backwards asks a question, and without a Yes queued beforehand the
    // wizard would not return to the file page.
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    wizard.GoBack();
    wizard.findChild<QLineEdit*>("edtFileName")
        ->setText(QString::fromStdString(File("list.csv", "Store,Product\nA,Milk\n")));
    // Going forward again reads the new path, and the tab chosen for the first file must not carry
    // over to it.
    wizard.next();
    EXPECT_FALSE(tab->isChecked());
    EXPECT_EQ(wizard.findChild<QLineEdit*>("edtDelimiter")->text(), ",");
    EXPECT_EQ(wizard.ImportGrid().Row(0), (TRow{"Store", "Product"}));
    // Forcing the tab on a file in commas splits nothing, so the whole header line lands in one
    // cell.
    tab->click();
    EXPECT_EQ(wizard.ImportGrid().Row(0), (TRow{"Store,Product"}));
    wizard.findChild<QLineEdit*>("edtDelimiter")->setText(";");
    // The edit and the box exclude each other: a new delimiter in the edit clears the box.
    EXPECT_FALSE(tab->isChecked());
}

// The second case has eleven columns, so the jump forward must stop on the data page with one
// message instead of skipping that page's check.
TEST_F(ImportWizardTest, ToLastPageStopsWhereAPageRefusesAndToStartPageGoesBack) {
    struct TCase {
        std::string content;
        int lastPage;
        size_t messages;
    };
    const std::vector<TCase> cases = {{"Store,Product\nA,Milk\n", TImportWizard::kFieldsPage, 0},
                                      {"1,2,3,4,5,6,7,8,9,10,11\n", TImportWizard::kDataPage, 1}};
    for (const TCase& c : cases) {
        Prompter().Reset();
        wizard_ = std::make_unique<TImportWizard>(Database());
        // QWizard enters its first page when it is shown; before that there is no current page to
        // move on from.
        wizard_->show();
        wizard_->findChild<QLineEdit*>("edtFileName")
            ->setText(QString::fromStdString(File("in.csv", c.content)));
        wizard_->button(QWizard::CustomButton2)->click();
        EXPECT_EQ(wizard_->currentId(), c.lastPage) << c.content;
        EXPECT_EQ(Shown().size(), c.messages) << c.content;
        // The messages were counted before this click, and no answer is queued for it: the first
        // page must be reached from either stop.
        wizard_->button(QWizard::CustomButton1)->click();
        EXPECT_EQ(wizard_->currentId(), TImportWizard::kFilePage) << c.content;
    }
}

TEST_F(ImportWizardTest, FinishChecksTheNumbersAndAddsTheLookupNames) {
    // These rows exist beforehand to show reuse: 1.50 in the file has to match the size 1.5 by
    // value, and Acme must not be added twice.
    Exec({"INSERT INTO size (SizeID, Size) VALUES ('s1', 1.5)",
          "INSERT INTO store (StoreID, Store) VALUES ('t1', 'Acme')"});
    // The first two rows differ in the blanks around Corner, the first has a price in words, and
    // the third is left unselected below, so its Brand, Size and Product must not reach the
    // tables.
    TImportWizard& wizard = OpenOn(File("rows.csv",
                                        "Store,Brand,Size,Price,aisle,Product\n"
                                        " Corner ,Best,1.50,cheap,Ignored,Milk\n"
                                        "Corner,Best,2,1.25,Ignored,Eggs\n"
                                        "Acme,Other,3,2,Ignored,Skipped\n"));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TImportWizard::kFieldsPage);
    EXPECT_EQ(wizard.FinalGrid().Cell(4, 0), "aisle");
    wizard.SelectRows({1, 2});

    // A duplicate column name stops Finish.
    wizard.FinalGrid().SetCell(5, 0, "brand");
    // Column 1 is already "Brand", so "brand" in column 5 clashes although the case differs. The
    // rows are selected again after each GridsChanged, so accept() works on rows 1 and 2 whatever
    // the refresh did to the selection.
    wizard.GridsChanged();
    wizard.SelectRows({1, 2});
    wizard.accept();
    EXPECT_EQ(Shown(), TRow{kDuplicateColumnsMessage});
    wizard.FinalGrid().SetCell(5, 0, "Product");
    wizard.GridsChanged();
    wizard.SelectRows({1, 2});

    // A price in words asks; No stays, Yes uses 0.
    Prompter().Reset();
    // The reset just before drops the duplicate message, so the list compared below holds the
    // price question alone.
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    wizard.accept();
    EXPECT_EQ(Shown(), TRow{"The Price of cheap cannot be converted to a number.  Click Yes to use 0 and "
                            "Continue or No to correct."});
    EXPECT_EQ(wizard.result(), 0);
    // No brand may exist yet: the numbers are checked before any lookup name is written, so
    // answering No leaves the tables untouched.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM brand"), TRow{"0"});
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    wizard.accept();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // Yes changes the grid itself: column 3 of row 1 is the Price that held "cheap".
    EXPECT_EQ(wizard.FinalGrid().Cell(3, 1), "0");

    // One Corner for both rows, the existing size for 1.50, nothing for the
    // lower-case column or the row not selected.
    EXPECT_EQ(Query("SELECT Store FROM store ORDER BY Store"), (TRow{"Acme", "Corner"}));
    EXPECT_EQ(Query("SELECT Brand FROM brand"), TRow{"Best"});
    // 1.50 found the existing 1.5, only 2 was added, and the 3 of the unselected row is absent.
    EXPECT_EQ(Query("SELECT Size FROM size ORDER BY Size"), (TRow{"1.5", "2"}));
    EXPECT_EQ(Query("SELECT Product FROM product ORDER BY Product"), (TRow{"Eggs", "Milk"}));
    // Lookup columns are matched by exact case, unlike the duplicate check above, which ignores
    // it.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM aisle"), TRow{"0"});
    // A store added by Finish needs a key, since entries refer to stores by StoreID.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM store WHERE StoreID IS NULL"), TRow{"0"});

    // A "store" column in lower case adds no stores.
    TImportWizard& lower = OpenOn(File("lower.csv", "store,Product\nZed,Bread\n"));
    lower.next();
    lower.accept();
    EXPECT_EQ(lower.result(), QDialog::Accepted);
    EXPECT_EQ(Query("SELECT Store FROM store ORDER BY Store"), (TRow{"Acme", "Corner"}));
    // The skipped store column does not hold up the rest of its row: Bread is still added through
    // "Product".
    EXPECT_EQ(Query("SELECT Product FROM product ORDER BY Product"), (TRow{"Bread", "Eggs", "Milk"}));
}

TEST_F(ImportWizardTest, GoingBackAsksAndTypedRowsNeedNoFile) {
    TImportWizard& wizard = OpenOn("");
    // Without a file the second page offers a header row and one blank data row in a single
    // column, to be typed into.
    EXPECT_EQ(wizard.ImportGrid().RowCount(), 2);
    EXPECT_EQ(wizard.ImportGrid().ColCount(), 1);
    EXPECT_FALSE(wizard.findChild<QCheckBox*>("chkHeaders")->isEnabled());
    wizard.ImportGrid().SetCell(0, 1, "Milk");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TImportWizard::kFieldsPage);
    // The header was left blank, and a blank header comes to the third page as N/A.
    EXPECT_EQ(wizard.FinalGrid().Cell(0, 0), "N/A");
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    wizard.GoBack();
    EXPECT_EQ(wizard.currentId(), TImportWizard::kFieldsPage);
    EXPECT_EQ(wizard.FinalGrid().Cell(0, 1), "Milk");
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    wizard.GoBack();
    EXPECT_EQ(wizard.currentId(), TImportWizard::kDataPage);
    // Going back empties the third page down to its header row; it is built anew from the second
    // page on the next visit.
    EXPECT_EQ(wizard.FinalGrid().RowCount(), 1);
    EXPECT_EQ(wizard.ImportGrid().Cell(0, 1), "Milk");  // page 2 keeps its grid
    EXPECT_EQ(Shown(), (TRow{kGoingBackMessage, kGoingBackMessage}));
}

TEST_F(ImportWizardTest, AWorkbookAndFilesThatCannotBeReadOnTheFirstPage) {
    const std::string workbook = folder_.Path() + "/old.lrx";
    // Each cell is given as row, column and value. Column 2 of the first sheet arrives under Size,
    // and column 4 of the second lies under Price.
    WriteWorkbook(
        workbook,
        {TWorkbookSheet{"A",
                        {{0, 0, std::string("Milk")}, {0, 2, std::string("2")}, {0, 7, std::string("x")}}},
         TWorkbookSheet{"B", {{0, 0, std::string("Eggs")}, {0, 4, 1.0}}}});
    TImportWizard& wizard = OpenOn(workbook);
    // A workbook gets its column names from the wizard and not from its first row, so there is no
    // header line to choose.
    EXPECT_FALSE(wizard.findChild<QCheckBox*>("chkHeaders")->isEnabled());
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TImportWizard::kFieldsPage);
    EXPECT_EQ(TRow(wizard.FinalGrid().Row(0).begin(), wizard.FinalGrid().Row(0).begin() + 7),
              (TRow{"Product", "Brand", "Size", "Unit", "Price", "Quantity", "N/A"}));
    EXPECT_EQ(TRow(wizard.FinalGrid().Row(1).begin(), wizard.FinalGrid().Row(1).begin() + 6),
              (TRow{"Milk", "", "2", "", "0.00", "1"}));
    // The sheets are joined in order: the only row of B follows the only row of A.
    EXPECT_EQ(wizard.FinalGrid().Cell(0, 2), "Eggs");

    // One file has a workbook's extension but plain text inside, the other holds a NUL byte. The
    // explicit length 3 keeps that byte, as the string would otherwise end after "a".
    for (const std::string& bad :
         {File("fake.lrx", "Product,Brand\n"), File("bin.txt", std::string("a\0b", 3))}) {
        // Messages pile up across wizards, so the count of one below needs a reset for each file.
        Prompter().Reset();
        wizard_ = std::make_unique<TImportWizard>(Database());
        wizard_->show();
        wizard_->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(bad));
        wizard_->next();
        EXPECT_EQ(wizard_->currentId(), TImportWizard::kFilePage) << bad;
        ASSERT_EQ(Shown().size(), 1u) << bad;
        EXPECT_NE(Shown()[0].find(bad), std::string::npos) << Shown()[0];
    }
    // A quote that is never closed: its line and column in words, not the engine's raw message.
    const std::string quote = File("quote.txt", "Product,Brand\nMilk,Acme\n\"Eggs,Best\n");
    Prompter().Reset();
    wizard_ = std::make_unique<TImportWizard>(Database());
    wizard_->show();
    wizard_->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(quote));
    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), TImportWizard::kFilePage);
    // The position is where the open quote begins, the first character of the third line, and not
    // the end of the file, where the reader runs out of text.
    EXPECT_EQ(Shown(),
              TRow{"The file '" + quote +
                   "' cannot be read at line 3, column 1: a value begins with a quote that is not closed."});
}

}  // namespace
}  // namespace marketly
