// Custom function definitions of the engine component: what the engine
// learns of them when it starts, the refusals while it runs, the sharing of
// one definition by functions of one name, and the value a handler's answer
// becomes for the declared result type.
#include "engine/components/engine/korvel_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/custom_function_result.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/exceptions.h"
#include "platform/data/currency.h"
#include "platform/data/date_time.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {
namespace korvel_functions_test {

using platform::TFieldType;

// Gives a test a fresh engine component that it fills with definitions before starting it. The
// tests declare functions through Declare, start the engine with SetActive(true), and then compare
// what the engine holds with what was declared. Definitions can be changed while the engine is
// stopped and are refused while it runs, so the order of declaring and starting matters
// throughout.
class KorvelFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override { engine_ = &TKORVELEngine::NewInstance(); }
    void TearDown() override {
        // The engine is stopped first because definitions refuse changes while it runs, and the
        // reset that follows empties the function collection.
        engine_->SetActive(false);
        engine_->ResetEngineDefaults();
        TKORVELEngine::FreeInstance();
    }
    TKORVELEngine& Component() { return *engine_; }

    // Adds a function to the component and returns a reference to the stored one, so a test can go
    // on changing it. Parameters are appended in the order of the list, and an empty list declares
    // a function without arguments. The engine learns nothing of it until its next start.
    TKORVELFunction& Declare(const std::string& name, TFieldType result, std::vector<TFieldType> params) {
        TKORVELFunction& function = Component().Functions().Add();
        function.SetName(name);
        function.SetResultType(result);
        for (TFieldType type : params) function.Params().Add().SetDataType(type);
        return function;
    }

private:
    TKORVELEngine* engine_ = nullptr;
};

// Turns a refusal into its message, so that a test can compare the whole text. An exception that
// is no EDatabaseError passes through and fails the test. The fixed text "no error" makes an
// action that unexpectedly succeeds show up as a plain mismatch.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

// Starts the engine with four definitions, checks the form they take inside it, and then tries the
// ways of changing a definition while it runs.
TEST_F(KorvelFunctionsTest, TheEngineLearnsTheDefinitionsWhenItStarts) {
    Declare("NoteText", platform::ftMemo, {platform::ftString});
    Declare("Total", platform::ftCurrency, {platform::ftInteger, platform::ftBCD});
    Declare("Picture", platform::ftGraphic, {platform::ftTypedBinary, platform::ftGuid});
    Declare("Stamp", platform::ftDateTime, {});
    Component().SetActive(true);

    // The engine describes a type by a pair of type and subtype. A memo and a graphic are both
    // type 3 and differ by subtype 22 or 26, a currency is the float type 7 with subtype 21, and a
    // GUID is the string type 1 with subtype 50. The names are spelled in another case than in the
    // declarations, except for "Picture", because the lookup must not depend on case.
    const struct {
        const char* name;
        TCustomFunctionType result;
        std::vector<TCustomFunctionType> params;
    } expected[] = {
        {"NOTETEXT", {3, 22}, {{1, 0}}},
        {"total", {7, 21}, {{6, 0}, {8, 0}}},
        {"Picture", {3, 26}, {{3, 0}, {1, 50}}},
        {"STAMP", {11, 0}, {}},
    };
    ASSERT_EQ(Component().Engine().CustomFunctionCount(), 4u);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const TCustomFunctionDefinition* found = Component().Engine().FindCustomFunction(e.name);
        // An ASSERT, since the two checks below dereference the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Result, e.result);
        EXPECT_EQ(found->Params, e.params);
    }

    // Definitions stay as they are while the engine runs; equal values pass.
    TKORVELFunction& total = Component().Functions().ByName("TOTAL");
    // The refusals below share this message, whether the change is aimed at the function, at one
    // of its parameters or at the whole collection.
    const std::string active = "Cannot perform this operation when the engine is active";
    EXPECT_EQ(ErrorText([&] { total.SetName("Sum"); }), active);
    EXPECT_EQ(ErrorText([&] { total.SetResultType(platform::ftFloat); }), active);
    EXPECT_EQ(ErrorText([&] { total.Params().Items(0).SetDataType(platform::ftSmallint); }), active);
    // An empty collection would wipe out the four definitions if it were taken; the count of 4
    // further down shows that it was not.
    EXPECT_EQ(ErrorText([&] { Component().SetFunctions(TKORVELFunctions()); }), active);
    // Copies into a definition are changes as well.
    TKORVELFunctions spare;
    // This collection belongs to no component, so it can be filled although the engine is running.
    TKORVELFunction& other = spare.Add();
    other.SetName("Other");
    other.SetResultType(platform::ftFloat);
    other.Params().Add().SetDataType(platform::ftSmallint);
    EXPECT_EQ(ErrorText([&] { total.Assign(other); }), active);
    EXPECT_EQ(ErrorText([&] { total.SetParams(other.Params()); }), active);
    EXPECT_EQ(ErrorText([&] { total.Params().Assign(other.Params()); }), active);
    EXPECT_EQ(ErrorText([&] { total.Params().Items(0).Assign(other.Params().Items(0)); }), active);
    // A refused copy must not be half done. The other function returns a float and has one
    // Smallint parameter, so a copy that got through would show here as a changed result type, a
    // changed first parameter or a count of 1 instead of 2.
    EXPECT_EQ(total.ResultType(), platform::ftCurrency);
    EXPECT_EQ(total.Params().Items(0).DataType(), platform::ftInteger);
    EXPECT_EQ(total.Params().Count(), 2);
    // The name is already "Total", so nothing would change and the call passes even now.
    EXPECT_EQ(ErrorText([&] { total.SetName("Total"); }), "no error");
    EXPECT_EQ(total.Name(), "Total");
    EXPECT_EQ(Component().Functions().Count(), 4);

    // Stopped, a rename reaches the engine at the next start.
    Component().SetActive(false);
    // The start hands the present definitions over again. The new name is then found and the old
    // one is gone, so the engine's list is replaced and not merely added to.
    total.SetName("Sum");
    Component().SetActive(true);
    EXPECT_NE(Component().Engine().FindCustomFunction("SUM"), nullptr);
    EXPECT_EQ(Component().Engine().FindCustomFunction("TOTAL"), nullptr);
}

TEST_F(KorvelFunctionsTest, DefinitionsWithoutAnEngineTypeStopTheStart) {
    // In the third case the first parameter is fine and the second has no type, so the check has
    // to go past the first one. The last case declares 65 parameters, each with a valid type, so
    // that their number alone is the reason for the refusal.
    const struct {
        TFieldType result;
        std::vector<TFieldType> params;
        const char* error;
    } cases[] = {
        {platform::ftUnknown, {}, "No function result type for function 'F'"},
        {platform::ftVariant, {}, "No function result type for function 'F'"},
        {platform::ftInteger,
         {platform::ftString, platform::ftUnknown},
         "Function parameter data type missing for function 'F'"},
        {platform::ftInteger, std::vector<TFieldType>(65, platform::ftInteger),
         "Too many parameters for function 'F'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The function of the case before is removed first. Otherwise the new "F" would join its
        // definition, as functions of one name do.
        Component().Functions().Clear();
        Declare("F", c.result, c.params);
        EXPECT_EQ(ErrorText([&] { Component().SetActive(true); }), c.error);
        // A refused start leaves the engine stopped, which is also what lets the next case change
        // the definitions.
        EXPECT_FALSE(Component().Active());
    }

    Component().Functions().Clear();
    // The names run from F0 to F1023 and are all different, so no two functions share a
    // definition. That makes 1024, one more than the engine takes.
    for (int i = 0; i < 1024; ++i) Declare("F" + std::to_string(i), platform::ftInteger, {});
    EXPECT_EQ(ErrorText([&] { Component().SetActive(true); }),
              "Too many custom functions (1024); at most 1023");
    // With F0 gone, 1023 remain and the same component starts: the limit itself is allowed, and an
    // earlier refusal does not stand in the way.
    Component().Functions().Delete(0);
    Component().SetActive(true);
    EXPECT_EQ(Component().Engine().CustomFunctionCount(), 1023u);
}

TEST_F(KorvelFunctionsTest, FunctionsOfOneNameShareOneDefinition) {
    TKORVELFunction& first = Declare("Price", platform::ftFloat, {platform::ftInteger});
    TKORVELFunction& second = Component().Functions().Add();
    // The name matches "Price" without regard to case, so the second function takes over the
    // existing definition. From here it reports the spelling and the result type given to the
    // first.
    second.SetName("PRICE");
    EXPECT_EQ(second.Name(), "Price");
    EXPECT_EQ(second.ResultType(), platform::ftFloat);
    // Access by index leads to the function that owns the definition, so position 1 gives the very
    // object found at position 0.
    EXPECT_EQ(&Component().Functions().Items(1), &first);
    // Written through the second function and read through the first: there is one definition
    // behind both, not two that were equal at the start.
    second.SetResultType(platform::ftCurrency);
    EXPECT_EQ(first.ResultType(), platform::ftCurrency);
    EXPECT_EQ(second.DisplayName(), "Price");

    // A copy keeps the definitions; the defaults empty the collection.
    TKORVELFunctions copy;
    copy.Assign(Component().Functions());
    // Both entries are carried over, though they stand for one definition.
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(0).Params().Items(0).DataType(), platform::ftInteger);
    EXPECT_EQ(copy.ByName("price").ResultType(), platform::ftCurrency);
    EXPECT_EQ(ErrorText([&] { copy.ByName("Cost"); }), "Function 'Cost' not found");
    // The reset empties the component's own collection. The copy still has its two functions
    // afterwards, so it can be put back with SetFunctions.
    Component().ResetEngineDefaults();
    EXPECT_EQ(Component().Functions().Count(), 0);
    Component().SetFunctions(copy);
    EXPECT_EQ(Component().Functions().Count(), 2);
}

// What the engine learns reaches the SQL parser: a declared function is
// known with its arguments, an undeclared one is not.
TEST(KorvelFunctionsSqlTest, DeclaredFunctionsAreKnownToStatements) {
    // The engine component of the process exists between this call and FinalizeComponents. The
    // inner block makes the database go out of scope before the components are taken down.
    InitializeComponents();
    {
        // Declared before the first statement, since a running engine refuses changes to its
        // definitions.
        TKORVELFunction& twice = EngineComponent()->Functions().Add();
        twice.SetName("Twice");
        twice.SetResultType(platform::ftInteger);
        twice.Params().Add().SetDataType(platform::ftInteger);
        TKORVELDatabase memory;
        memory.SetDatabaseName("Memory");
        memory.RunSQL("CREATE TABLE T (A INTEGER)");
        memory.RunSQL("INSERT INTO T VALUES (4)");
        // The 1 is the number of rows updated. No handler is set, and the value written to A is
        // not looked at; the point is that the parser accepts the name in lower case with one
        // argument.
        EXPECT_EQ(memory.RunSQL("UPDATE T SET A = twice(A)"), 1);
        // The name is known, but two arguments do not fit the one parameter declared.
        EXPECT_THROW(memory.RunSQL("UPDATE T SET A = twice(A, A)"), EKORVELEngineError);
        EXPECT_THROW(memory.RunSQL("UPDATE T SET A = thrice(A)"), EKORVELEngineError);
    }
    FinalizeComponents();
}

// ---- Calls through OnCustomFunction ----

// Reads the Items table (ItemID, Name, Qty) record by record: "id name qty", "-" for null.
std::vector<std::string> ItemRows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    // One buffer of the cursor's record size is reused for the whole run; each successful read
    // overwrites it.
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        std::string row;
        for (int32_t field = 1; field <= 3; ++field) {
            // Zeroed for each field, so no bytes of the field before remain. The 32 bytes hold the
            // longest Name, 20 characters and its end mark, as well as an integer.
            char value[32] = {};
            bool isNull = true;
            cursor.Fields().GetTableField(field, record.data(), isNull, value);
            int32_t number = 0;
            // The first four bytes are copied for the text field too, but the number is used for
            // fields 1 and 3 alone.
            std::memcpy(&number, value, sizeof number);
            if (!row.empty()) row += ' ';
            row += isNull ? "-" : field == 2 ? std::string(value) : std::to_string(number);
        }
        rows.push_back(row);
    }
    return rows;
}

// A table on disk, functions declared with mixed-case names, and a handler
// that answers them by name.
class KorvelCustomFunctionTest : public ::testing::Test {
protected:
    // The functions are declared before the first statement, because a running engine refuses new
    // definitions. The three rows have the quantities 3, 4 and 5, from which the expected results
    // of the tests are worked out.
    void SetUp() override {
        InitializeComponents();
        Declare("Scaled", platform::ftInteger, {platform::ftInteger, platform::ftInteger});
        Declare("Parsed", platform::ftInteger, {platform::ftString});
        Declare("Repeated", platform::ftString, {platform::ftInteger});
        Declare("Note", platform::ftMemo, {platform::ftInteger});
        // The handler first notes the call as a text such as "SCALED(Items_ItemID_1,Param_2)" and
        // then answers by name. Names are compared in upper case because that is how they arrive,
        // however they were declared. A name that matches no branch leaves the result empty.
        EngineComponent()->SetOnCustomFunction([this](TKORVELEngine&, const std::string& name,
                                                      TKORVELParams& params, platform::Variant& result) {
            std::string call = name + "(";
            for (int i = 0; i < params.Count(); ++i) call += (i > 0 ? "," : "") + params.Items(i).Name();
            calls_.push_back(call + ")");
            if (name == "SCALED") {
                result = platform::Variant(params.Items(0).AsInteger() * params.Items(1).AsInteger());
            } else if (name == "PARSED") {
                // Parsed is declared to return an integer but is answered with a text on purpose,
                // so that the conversion of the answer is put to work.
                result = platform::Variant(params.Items(0).AsString());
            } else if (name == "REPEATED" || name == "NOTE") {
                result =
                    platform::Variant(std::string(static_cast<size_t>(params.Items(0).AsInteger()), 'x'));
            }
        });
        shop_.SetDatabaseName("Shop");
        shop_.SetDirectory(folder_.Path());
        shop_.RunSQL("CREATE TABLE Items (ItemID INTEGER, Name VARCHAR(20), Qty INTEGER)");
        shop_.RunSQL("INSERT INTO Items VALUES (1, 'Milk', 3)");
        shop_.RunSQL("INSERT INTO Items VALUES (2, 'Bread', 4)");
        shop_.RunSQL("INSERT INTO Items VALUES (3, 'Butter', 5)");
    }
    // The database is closed before the engine is stopped, and the engine is stopped before the
    // reset empties its definitions.
    void TearDown() override {
        shop_.Close();
        EngineComponent()->SetActive(false);
        EngineComponent()->ResetEngineDefaults();
        FinalizeComponents();
    }

    static void Declare(const std::string& name, TFieldType result, std::vector<TFieldType> params) {
        TKORVELFunction& function = EngineComponent()->Functions().Add();
        function.SetName(name);
        function.SetResultType(result);
        for (TFieldType type : params) function.Params().Add().SetDataType(type);
    }

    // Opens a new cursor on the database's own directory, so it reads what the statements before
    // it have written. The caller owns the cursor; the tests hold it in a local, which is released
    // before TearDown closes the database.
    std::unique_ptr<TDataCursor> OpenItems() {
        auto cursor = std::make_unique<TDataCursor>(*shop_.CoreDirectory());
        cursor->SetTableName("Items");
        cursor->OpenCursor();
        return cursor;
    }

    // Declared before the database, so it is destroyed after it and the folder outlives the
    // component that works in it.
    testing_support::TTempFolder folder_;
    TKORVELDatabase shop_;
    std::vector<std::string> calls_;
};

TEST_F(KorvelCustomFunctionTest, TheHandlerAnswersFiltersAndStatements) {
    // In a statement on a table on disk: the name arrives in upper case and
    // a column argument is named after its table and column.
    EXPECT_EQ(shop_.RunSQL("UPDATE Items SET Qty = scaled(Qty, 10) WHERE SCALED(ItemID, 1) >= 2"), 2);
    ASSERT_FALSE(calls_.empty());
    // The first call comes from the WHERE clause, which decides on a row before the new Qty is
    // worked out. A column argument is named by table, column and position; a constant has no
    // column and becomes "Param_" with its position.
    EXPECT_EQ(calls_.front(), "SCALED(Items_ItemID_1,Param_2)");
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), "SCALED(Items_Qty_1,Param_2)"), calls_.end());

    // In a cursor's filter.
    std::unique_ptr<TDataCursor> items = OpenItems();
    // The condition ItemID * 1 >= 2 leaves out Milk, which keeps 3. The others go from 4 to 40 and
    // from 5 to 50.
    EXPECT_EQ(ItemRows(*items), (std::vector<std::string>{"1 Milk 3", "2 Bread 40", "3 Butter 50"}));
    // Doubled, the quantities are 6, 80 and 100, so Milk falls below 50 and the other two pass.
    TFilter* filter =
        items->Filters().AddFilter({.Text = std::string("Scaled(Qty, 2) > 50"), .EstimateCosts = true});
    items->Filters().ActivateFilter(filter);
    EXPECT_EQ(ItemRows(*items), (std::vector<std::string>{"2 Bread 40", "3 Butter 50"}));

    // Without a handler a function's value is NULL: no record passes.
    EngineComponent()->SetOnCustomFunction(nullptr);
    // Switched off and on again, so that the records are judged anew now that the handler is gone.
    items->Filters().DeactivateFilter(filter);
    items->Filters().ActivateFilter(filter);
    EXPECT_TRUE(ItemRows(*items).empty());
}

// A function declared in upper case answers a table component's filter and a
// statement, called in lower and mixed case.
TEST_F(KorvelCustomFunctionTest, AnUpperCaseDeclarationAnswersADatasetFilterAndAStatement) {
    // The statements in SetUp have run already, and a definition reaches the engine when it
    // starts, so it is stopped before the new one is added.
    EngineComponent()->SetActive(false);
    Declare("HALVED", platform::ftInteger, {platform::ftInteger});
    // Keeps the handler of SetUp before it is replaced, so that the new one can pass on the names
    // it does not answer itself.
    const TCustomFunctionEvent scaled = EngineComponent()->OnCustomFunction();
    EngineComponent()->SetOnCustomFunction([&](TKORVELEngine& sender, const std::string& name,
                                               TKORVELParams& params, platform::Variant& result) {
        if (name == "HALVED") {
            calls_.push_back(name + "(" + params.Items(0).Name() + ")");
            result = platform::Variant(params.Items(0).AsInteger() / 2);
            return;
        }
        scaled(sender, name, params, result);
    });

    TKORVELTable items;
    items.SetDatabaseName("Shop");
    items.SetTableName("Items");
    // The handler divides integers: 3, 4 and 5 become 1, 2 and 2. The filter therefore keeps Bread
    // and Butter, and the DELETE below, which asks for 1, removes Milk.
    items.SetFilterText("halved(Qty) = 2");
    items.SetFiltered(true);
    items.Open();
    std::vector<std::string> names;
    for (; !items.Eof(); items.Next()) names.push_back(items.FieldByName("Name").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"Bread", "Butter"}));
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.front(), "HALVED(Items_Qty_1)");
    items.Close();

    EXPECT_EQ(shop_.RunSQL("DELETE FROM Items WHERE Halved(Qty) = 1"), 1);
    std::unique_ptr<TDataCursor> rest = OpenItems();
    EXPECT_EQ(ItemRows(*rest), (std::vector<std::string>{"2 Bread 4", "3 Butter 5"}));
}

// The handler's answer becomes a value of the declared type: a text for an
// integer converts or is NULL, a text too long for a string result is NULL
// rather than overrunning its value, and a memo result takes any length.
TEST_F(KorvelCustomFunctionTest, AnswersOfAnotherTypeConvertOrAreNull) {
    // The cases run in this order on the same row and build on each other. The third sets Qty to
    // NULL, which is why the Name cases show "-" for it, and the last still finds the Name that
    // the 100000 characters turned into NULL.
    const struct {
        const char* sql;
        const char* row;
    } cases[] = {
        {"UPDATE Items SET Qty = parsed('12') WHERE ItemID = 1", "1 Milk 12"},
        {"UPDATE Items SET Qty = parsed(' 7') WHERE ItemID = 1", "1 Milk 7"},
        {"UPDATE Items SET Qty = parsed('twelve') WHERE ItemID = 1", "1 Milk -"},
        {"UPDATE Items SET Name = repeated(5) WHERE ItemID = 1", "1 xxxxx -"},
        {"UPDATE Items SET Name = repeated(513) WHERE ItemID = 1", "1 - -"},
        {"UPDATE Items SET Name = repeated(100000) WHERE ItemID = 1", "1 - -"},
        {"UPDATE Items SET Qty = LENGTH(note(600)) WHERE ItemID = 1", "1 - 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The statement counts one updated row even where the answer cannot be used: a bad answer
        // becomes NULL in the row and does not stop the statement.
        EXPECT_EQ(shop_.RunSQL(c.sql), 1);
        std::unique_ptr<TDataCursor> items = OpenItems();
        EXPECT_EQ(ItemRows(*items).front(), c.row);
    }
}

// ---- Result values ----

template <typename T>
std::vector<uint8_t> Bytes(T value) {
    // Gives the plain memory image of the value, which is the form the engine's fixed-size values
    // are compared in.
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<uint8_t> Text(const std::string& text) {
    // The characters and one zero byte at the end. The expected BLOB values end in that byte too.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST(CustomFunctionResultTest, TheAnswerBecomesAValueOfTheDeclaredType) {
    const auto bcd = platform::CurrencyToBcd(platform::Currency::FromString("12.5"), 4);
    const platform::TDateTime noon = 36526.5;  // 2000-01-01 12:00
    // The engine's timestamp counts milliseconds. Its day number for 2000-01-01 is 730120, where
    // TDateTime has 36526, and the half day adds 43,200,000.
    const double stamp = 730120.0 * 86'400'000 + 43'200'000;
    // A case without a value expects NULL. The byte 200 must stay 200 and not turn negative on its
    // way to a signed smallint, and 2.75 loses its fraction and gives 2. An int64 is refused by
    // its kind, although the 1 in it would fit an integer.
    const struct {
        const char* name;
        platform::Variant answer;
        uint8_t resultType;
        std::optional<std::vector<uint8_t>> value;
    } cases[] = {
        {"empty", platform::Variant(), kFieldTypeInteger, std::nullopt},
        {"null", platform::Variant::Null(), kFieldTypeString, std::nullopt},
        {"integer as integer", platform::Variant(int32_t{42}), kFieldTypeInteger, Bytes(int32_t{42})},
        {"integer as text", platform::Variant(int32_t{42}), kFieldTypeString, Text("42")},
        {"number text as integer", platform::Variant("17"), kFieldTypeInteger, Bytes(int32_t{17})},
        {"other text as integer", platform::Variant("seventeen"), kFieldTypeInteger, std::nullopt},
        {"byte as smallint", platform::Variant(uint8_t{200}), kFieldTypeSmallInt, Bytes(int16_t{200})},
        {"double as smallint", platform::Variant(2.75), kFieldTypeSmallInt, Bytes(int16_t{2})},
        {"double as float", platform::Variant(2.75), kFieldTypeFloat, Bytes(2.75)},
        {"currency as BCD", platform::Variant(platform::Currency::FromString("12.5")), kFieldTypeBcd,
         std::vector<uint8_t>(bcd.bytes.begin(), bcd.bytes.end())},
        {"date as timestamp", platform::Variant::FromDateTime(noon), kFieldTypeTimestamp, Bytes(stamp)},
        {"date as date", platform::Variant::FromDateTime(noon), kFieldTypeDate, Bytes(int32_t{730120})},
        {"true as boolean", platform::Variant(true), kFieldTypeBoolean, Bytes(int16_t{1})},
        {"text as BLOB", platform::Variant("note"), kFieldTypeBlob, Text("note")},
        {"integer as BLOB", platform::Variant(int32_t{1}), kFieldTypeBlob, std::nullopt},
        {"int64 has no engine kind", platform::Variant(int64_t{1}), kFieldTypeInteger, std::nullopt},
        {"512 characters", platform::Variant(std::string(512, 'x')), kFieldTypeString,
         Text(std::string(512, 'x'))},
        {"600 characters as BLOB", platform::Variant(std::string(600, 'x')), kFieldTypeBlob,
         Text(std::string(600, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares presence, length and bytes at once, so a missing end mark or a surplus byte
        // fails the case.
        EXPECT_EQ(CustomFunctionResultValue("F", c.answer, c.resultType), c.value);
    }
    // A text longer than the value buffer is refused before anything is copied.
    EXPECT_EQ(
        ErrorText([] { CustomFunctionResultValue("LONG", platform::Variant(std::string(513, 'x')), 1); }),
        "The result of function 'LONG' is longer than 512 characters");
}

}  // namespace korvel_functions_test
}  // namespace korvel::components
