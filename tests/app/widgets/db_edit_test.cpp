/*
 * Drives data-bound edits with simulated keys and focus changes, and checks both the text shown
 * and the value in the field. Typing puts the dataset into edit state, leaving the edit converts
 * the text and writes the field, and the edit then shows the field's formatted value. Text that
 * cannot be converted reaches the application's exception handler on a focus change, but the
 * caller when Post forces the write. The fixture's edits share one data source and one record, so
 * each step starts from what the previous one left. A last test covers a label that fills
 * placeholders from the current record.
 */
#include "app/widgets/db_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/widgets/db_rich_label.h"
#include "app/widgets/db_spin_edit.h"
#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "platform/data/date_time.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

// Records the messages of the conversion errors that reach the application's handler.
class TErrorRecorder {
public:
    // Installs the handler for the lifetime of the object and keeps the previous one for the
    // destructor to restore, so a recorder must be alive when the expected error occurs. The
    // messages member is declared before saved_, so it already exists when the handler is
    // installed.
    TErrorRecorder()
        : saved_(SetExceptionHandler([this](std::exception_ptr e) {
              // Rethrowing is the way to get at the type behind an exception_ptr. An exception
              // other than EConvertError is not caught here and leaves the handler.
              try {
                  std::rethrow_exception(e);
              } catch (const EConvertError& error) {
                  messages.push_back(error.Message());
              }
          })) {}
    ~TErrorRecorder() { SetExceptionHandler(saved_); }
    std::vector<std::string> messages;

private:
    TExceptionHandler saved_;
};

// An entry form: edits for Price (money), Quantity (spin), Product (text) and a date, and a
// plain line edit to move the focus to.
class DBEditTest : public testing::Test {
protected:
    DBEditTest() {
        auto columns = ShopColumns();
        // Added after the shop columns, so its value comes last in AddRow.
        columns.push_back({"Bought", ftDate});
        data_ = std::make_unique<TVectorDataSet>(columns);
        data_->AddRow({"A1", "SA", "Alma", "Milk", 1.25, 2, 7.5, Variant::FromDateTime(45000)});
        // Gives no value for Bought, which leaves the field null and the date edit blank on this
        // record.
        data_->AddRow({"A2", "SB", "Bravo", "Bread", 2.50, 1, 7.5});
        AddShopFields(*data_);
        source_.SetDataSet(data_.get());
        data_->Open();

        auto* layout = new QVBoxLayout(&form_);
        for (auto [edit, name] : std::initializer_list<std::pair<TDBEdit*, const char*>>{
                 {&price_, "Price"}, {&quantity_, "Quantity"}, {&product_, "Product"}, {&date_, "Bought"}}) {
            edit->SetDataSource(&source_);
            edit->SetDataField(name);
            layout->addWidget(edit);
        }
        quantity_.SetRange(1, 999);
        layout->addWidget(&other_);
        form_.show();
        // setFocus gives a widget the keyboard focus only while its window is active, and the
        // tests rely on focus changes to write the fields.
        QApplication::setActiveWindow(&form_);
    }
    ~DBEditTest() override { form_.hide(); }

    // Clears the edit and types into it with the focus on it, then moves the focus away.
    void TypeAndLeave(QLineEdit& edit, const QString& text) {
        edit.setFocus();
        edit.selectAll();
        // A keystroke of its own, so that an empty text also counts as a change: TypeAndLeave with
        // "" sets the field to null.
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClicks(&edit, text);
        other_.setFocus();
    }
    TField& Field(const char* name) { return data_->FieldByName(name); }

    // Declared first and so destroyed last, after the source and the edits that refer to it.
    std::unique_ptr<TVectorDataSet> data_;
    TDataSource source_;
    // The edits are children of this form and also members. Declared after it, they are destroyed
    // first and detach themselves; in the reverse order the form would try to delete them.
    QWidget form_;
    TDBMoneyEdit price_{&form_};
    TDBSpinEdit quantity_{&form_};
    TDBEdit product_{&form_};
    TDBDateEdit date_{&form_};
    QLineEdit other_{&form_};
};

TEST_F(DBEditTest, ShowsTheFieldsOfTheCurrentRecord) {
    EXPECT_EQ(price_.text(), "$1.25");
    EXPECT_EQ(quantity_.text(), "2");
    EXPECT_EQ(product_.text(), "Milk");
    data_->Next();
    EXPECT_EQ(price_.text(), "$2.50");
    EXPECT_EQ(product_.text(), "Bread");
    EXPECT_EQ(date_.text(), "");
}

TEST_F(DBEditTest, FirstKeystrokeEditsAndTheFieldIsWrittenBeforeTheExitSignal) {
    std::vector<double> seenAtExit;
    // Reads the field while the signal is being emitted, so the recorded value proves that the
    // write came first.
    QObject::connect(&price_, &TDBEdit::exited, [&] { seenAtExit.push_back(Field("Price").AsFloat()); });
    price_.setFocus();
    EXPECT_EQ(data_->State(), dsBrowse);
    QTest::keyClick(&price_, Qt::Key_End);
    EXPECT_EQ(data_->State(), dsBrowse);  // moving the caret changes nothing
    price_.selectAll();
    QTest::keyClicks(&price_, "$1,234.5");
    EXPECT_EQ(data_->State(), dsEdit);
    EXPECT_DOUBLE_EQ(Field("Price").AsFloat(), 1.25);  // not written while typing
    QTest::keyClick(&price_, Qt::Key_Tab);
    ASSERT_EQ(seenAtExit.size(), 1u);
    EXPECT_DOUBLE_EQ(seenAtExit[0], 1234.5);
    // The typed $1,234.5 was stored as 1234.5 and is formatted anew with two decimals.
    EXPECT_EQ(price_.text(), "$1,234.50");
    data_->Post();
    EXPECT_DOUBLE_EQ(Field("Price").AsFloat(), 1234.5);
}

TEST_F(DBEditTest, MoneyAndNumericEditsReadAndShowAmounts) {
    struct TCase {
        const char* typed;
        const char* stored;  // the field's text afterwards; "" for null
        const char* shown;
    };
    // The cases run in order on one record, each replacing the value before it. Parentheses mean a
    // negative amount: (2.00) is stored as -2 and shown as -$2.00.
    const TCase cases[] = {
        {"3", "3", "$3.00"},         {"$1,234.56", "1234.56", "$1,234.56"},
        {" $ 7.5 ", "7.5", "$7.50"}, {"-$0.25", "-0.25", "-$0.25"},
        {"(2.00)", "-2", "-$2.00"},  {"", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        TypeAndLeave(price_, c.typed);
        EXPECT_EQ(Field("Price").AsString(), c.stored);
        EXPECT_EQ(price_.text(), c.shown);
    }

    TDBNumericEdit rate(&form_);
    rate.SetDataSource(&source_);
    rate.SetDataField("TaxRate");
    rate.show();
    EXPECT_EQ(rate.text(), "7.5");
    // Decimals affect only the display: 8.126 typed below is stored in full and shown as 8.13.
    rate.SetDecimals(2);
    EXPECT_EQ(rate.text(), "7.50");
    EXPECT_EQ(rate.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    TypeAndLeave(rate, "8.126");
    EXPECT_DOUBLE_EQ(Field("TaxRate").AsFloat(), 8.126);
    EXPECT_EQ(rate.text(), "8.13");
}

TEST_F(DBEditTest, RefusedTextRaisesTheConversionErrorAndKeepsTheOldValue) {
    TErrorRecorder errors;
    int exits = 0;
    QObject::connect(&price_, &TDBEdit::exited, [&] { ++exits; });
    TypeAndLeave(price_, "abc");
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.messages[0], "'abc' is not a valid floating point value");
    // The exit signal follows a successful write, so refused text must not emit it.
    EXPECT_EQ(exits, 0);
    EXPECT_DOUBLE_EQ(Field("Price").AsFloat(), 1.25);
    // The typed text stays for the user to correct; a window's OK refuses it
    // again and puts the focus back on it, selected.
    EXPECT_EQ(price_.text(), "abc");
    // The focus has already left price_, yet its pending text is tried again. The failure shows
    // twice: in the false result and as a second message in the handler.
    EXPECT_FALSE(CommitDataEdits(form_));
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_TRUE(price_.hasFocus());
    EXPECT_EQ(price_.selectedText(), "abc");
    EXPECT_DOUBLE_EQ(Field("Price").AsFloat(), 1.25);
    // Escape gives it up and shows the field's value again; then OK has nothing to refuse.
    QTest::keyClick(&price_, Qt::Key_Escape);
    EXPECT_EQ(price_.text(), "$1.25");
    EXPECT_TRUE(CommitDataEdits(form_));
    EXPECT_EQ(errors.messages.size(), 2u);
    TypeAndLeave(price_, "2.75");
    EXPECT_TRUE(CommitDataEdits(form_));
    EXPECT_DOUBLE_EQ(Field("Price").AsFloat(), 2.75);
    // Drops the unposted 2.75, so the next part starts from the stored record.
    data_->Cancel();

    // Before a post the error goes to the caller of Post, and nothing is stored.
    product_.setFocus();
    QTest::keyClicks(&product_, "x");
    // Quantity is first written as null; then 12x is typed and the focus stays, so Post itself has
    // to convert it. Cancel must afterwards bring back both the 2 and the Milk changed by the x.
    TypeAndLeave(quantity_, "");
    quantity_.setFocus();
    QTest::keyClicks(&quantity_, "12x");
    EXPECT_THROW(data_->Post(), EConvertError);
    data_->Cancel();
    EXPECT_EQ(Field("Quantity").AsInteger(), 2);
    EXPECT_EQ(Field("Product").AsString(), "Milk");
}

TEST_F(DBEditTest, DatesTakeTwoDigitYearsFromTheEpoch1950) {
    struct TCase {
        const char* text;
        int year, month, day;  // 0: null
    };
    // Months come first. Two-digit years fall in 1950 to 2049, so 49 gives 2049 and 50 gives 1950,
    // while a year of four digits is taken as typed: 1949 stays 1949.
    const TCase cases[] = {
        {"1/2/49", 2049, 1, 2}, {"1/2/50", 1950, 1, 2},   {"12/31/99", 1999, 12, 31},
        {"3/4/00", 2000, 3, 4}, {"3/4/1949", 1949, 3, 4}, {"", 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TypeAndLeave(date_, c.text);
        if (c.year == 0) {
            EXPECT_TRUE(Field("Bought").IsNull());
            continue;
        }
        const TDateParts parts = DecodeDate(DateTimeToTimeStamp(Field("Bought").AsDateTime()).date);
        EXPECT_EQ(parts.year, c.year);
        EXPECT_EQ(parts.month, c.month);
        EXPECT_EQ(parts.day, c.day);
    }
    TErrorRecorder errors;
    // Well formed, but February has no 30th day, so the calendar check must refuse it.
    TypeAndLeave(date_, "2/30/20");
    EXPECT_EQ(errors.messages, std::vector<std::string>{"'2/30/20' is not a valid date"});
}

TEST_F(DBEditTest, SpinEditCanBeBlankAndStepsWithinItsBounds) {
    TypeAndLeave(quantity_, "");
    EXPECT_TRUE(Field("Quantity").IsNull());
    quantity_.setFocus();
    QTest::keyClick(&quantity_, Qt::Key_Up);  // from blank to the lower bound
    other_.setFocus();
    EXPECT_EQ(Field("Quantity").AsInteger(), 1);
    TypeAndLeave(quantity_, "999");
    quantity_.setFocus();
    // Already at the upper bound set by the fixture, so the step changes nothing.
    QTest::keyClick(&quantity_, Qt::Key_Up);
    other_.setFocus();
    EXPECT_EQ(Field("Quantity").AsInteger(), 999);

    TErrorRecorder errors;
    // A typed value beyond the bound is refused, not clamped: the field keeps 999.
    TypeAndLeave(quantity_, "1000");
    EXPECT_EQ(errors.messages, std::vector<std::string>{"Value must be between 1 and 999"});
    EXPECT_EQ(Field("Quantity").AsInteger(), 999);
}

TEST_F(DBEditTest, ReadOnlyFollowsTheFieldTheLinkAndTheSource) {
    // True only if the dataset is still browsing after the key and the focus change, and the edit
    // itself reports being read-only.
    const auto typingIsRefused = [&](TDBEdit& edit) {
        edit.setFocus();
        QTest::keyClicks(&edit, "7");
        other_.setFocus();
        return data_->State() == dsBrowse && edit.isReadOnly();
    };
    Field("Product").SetReadOnly(true);
    EXPECT_TRUE(typingIsRefused(product_));
    EXPECT_EQ(Field("Product").AsString(), "Milk");
    // The edit must follow the field's flag at once, without being bound again.
    Field("Product").SetReadOnly(false);
    EXPECT_FALSE(product_.isReadOnly());

    // Set on this edit's link alone; the Price field itself stays writable.
    price_.Link().SetReadOnly(true);
    EXPECT_TRUE(typingIsRefused(price_));

    // A source that does not edit on its own leaves the edit writable but refuses the keystroke.
    source_.SetAutoEdit(false);
    quantity_.setFocus();
    QTest::keyClicks(&quantity_, "7");
    EXPECT_EQ(data_->State(), dsBrowse);
    EXPECT_EQ(quantity_.text(), "2");
    source_.SetAutoEdit(true);

    data_->Close();
    EXPECT_TRUE(quantity_.isReadOnly());
    EXPECT_EQ(quantity_.text(), "");
}

TEST_F(DBEditTest, EscapeShowsTheFieldValueAgain) {
    product_.setFocus();
    QTest::keyClicks(&product_, "zz");
    QTest::keyClick(&product_, Qt::Key_Escape);
    EXPECT_EQ(product_.text(), "Milk");
    // Leaving after Escape must not write the abandoned zz.
    other_.setFocus();
    EXPECT_EQ(Field("Product").AsString(), "Milk");
}

TEST(DBRichLabelTest, FillsFieldPlaceholdersFromTheCurrentRecord) {
    std::vector<TEntry> entries = FiveEntries();
    auto data = MakeShopList(entries);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDBRichLabel label;
    label.SetDataSource(&source);
    // Ordinary tags such as b and the double space pass through unchanged, and a name without a
    // field, Nope, yields empty text rather than an error.
    label.SetTemplate("Total  <#Total> for <b><#Product></b><#Nope>");
    EXPECT_EQ(label.text(), "Total  $2.50 for <b>Milk</b>");
    data->MoveBy(3);
    // Field values are escaped, so the angle brackets and ampersand in a product name appear as
    // text and are not read as tags.
    EXPECT_EQ(label.text(), "Total  $9.30 for <b>Eggs &lt;dozen&gt; &amp; more</b>");
    data->Edit();
    // Not posted, yet the label follows: the calculated total drops from $9.30 to $3.10 as soon as
    // the quantity is 1.
    data->FieldByName("Quantity").SetAsInteger(1);
    EXPECT_EQ(label.text(), "Total  $3.10 for <b>Eggs &lt;dozen&gt; &amp; more</b>");
    // Closing empties the placeholders but keeps the template's own text.
    data->Close();
    EXPECT_EQ(label.text(), "Total   for <b></b>");
}

}  // namespace
}  // namespace marketly::test
