// The cursor object: names, open and close with their options, record
// slots through the free chain, the maintenance handlers and the progress
// protocol.

#include "engine/cursor/handle/data_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/handle/progress_meter.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::TCursorFixture;

// Drives a cursor object against small tables in the fixture's database and checks the state that
// its calls leave behind. The name and the options go in while the cursor is closed, opening turns
// them into an active index, a field list and a way of file access, and closing gives the table
// back. An open cursor is then worked at three levels: record slots through Slots(), values
// through Fields() and position through Navigation(). The tests that need a table start from the
// two-column one made here, which has no secondary index, and two of them change its files on disk
// before opening it again.
TCreateTableParams SmallTable() {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Item", kFieldTypeString, 20), FieldDef(2, "Qty", kFieldTypeInteger)};
    return params;
}

class DataCursorTest : public TCursorFixture {};

TEST_F(DataCursorTest, TableNamesAreBareAndCut) {
    // The cursor is never opened here, which is what allows a new name in each round: on an open
    // cursor SetTableName raises kErrTableInUse, as the next test shows.
    TDataCursor cursor(Database());
    // Folders go with either kind of slash, outer blanks go, and .dat goes in either letter case
    // while the name keeps its own case. Another extension such as .txt stays part of the name,
    // and 70 characters are cut to 60.
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {{"/data/trip.dat", "trip"},
                 {"C:\\data\\Trip.DAT", "Trip"},
                 {"  shop  ", "shop"},
                 {"list.txt", "list.txt"},
                 {std::string(70, 'x'), std::string(60, 'x')}};
    for (const auto& c : cases) {
        cursor.SetTableName(c.given);
        EXPECT_EQ(cursor.TableName(), c.kept) << c.given;
    }
    // A display name is stripped in the same way, and messages take it in place of the table name,
    // which is still the last one set by the loop.
    cursor.SetDisplayName("/results/Answer.dat");
    EXPECT_EQ(cursor.GetMessageTableName(), "Answer");
}

TEST_F(DataCursorTest, OpenAndCloseKeepOptionsAndDropHandlers) {
    CreateTable("Items", SmallTable());
    TDataCursor cursor(Database());
    cursor.SetTableName("Items");
    cursor.OpenCursor();
    cursor.OpenCursor();  // a second open changes nothing
    EXPECT_TRUE(cursor.Active());
    EXPECT_EQ(cursor.ActiveIndex(), kPrimaryIndexNumber);
    EXPECT_EQ(cursor.GetKeyLength(), 5);  // the built-in RecordID index
    EXPECT_EQ(cursor.GetCursorFieldCount(), 2);
    // The name is fixed while the table is open; the refused call also leaves "Items" in place,
    // which the check after the close relies on.
    EXPECT_EQ(CodeOf([&] { cursor.SetTableName("Other"); }), kErrTableInUse);

    int calls = 0;
    // The handler has no captures, so its state travels through the data pointer; calls therefore
    // has to live for as long as the handler is set.
    cursor.SetProgressHandler(&calls, [](void* data, int32_t) { ++*static_cast<int*>(data); });
    cursor.DoProgress(50);
    EXPECT_EQ(calls, 1);
    cursor.CloseCursor(false);
    cursor.CloseCursor(false);  // a second close changes nothing
    EXPECT_FALSE(cursor.Active());
    EXPECT_EQ(cursor.Table(), nullptr);
    // Progress without a handler must be harmless, since the close has taken it away and the
    // counter stays at 1.
    cursor.DoProgress(60);
    EXPECT_EQ(calls, 1);  // the handler went with the close
    EXPECT_EQ(cursor.TableName(), "Items");

    // A query source starts in record order, a repair open with no index.
    cursor.Options().QuerySource = true;
    // Options take effect at the open, so they are changed between a close and the next open.
    // Record order has a key length of 4, one less than the primary index.
    cursor.OpenCursor();
    EXPECT_EQ(cursor.ActiveIndex(), kRecordOrder);
    EXPECT_EQ(cursor.GetKeyLength(), 4);
    cursor.CloseCursor(false);
    EXPECT_TRUE(cursor.Options().QuerySource);
    // Options outlive a close, so QuerySource has to be cleared by hand; otherwise both options
    // would be set and the check could not tell which one chose the index.
    cursor.Options().QuerySource = false;
    cursor.Options().RepairOpen = true;
    cursor.OpenCursor();
    EXPECT_EQ(cursor.ActiveIndex(), kNoIndexSelected);
}

TEST_F(DataCursorTest, ExclusivityAndReadOnlyFiles) {
    CreateTable("Items", SmallTable());
    auto shared = db_.OpenCursor("Items");
    TDataCursor exclusive(Database());
    exclusive.SetTableName("Items");
    exclusive.Options().Exclusive = true;
    // Exclusive access is refused while another cursor has the table open. The failed open leaves
    // the object inactive but usable: the same cursor opens below once the shared one is closed.
    EXPECT_EQ(CodeOf([&] { exclusive.OpenCursor(); }), kErrAccessDenied);
    EXPECT_FALSE(exclusive.Active());
    shared->CloseCursor(false);
    exclusive.OpenCursor();
    // The same rule from the other side: an ordinary open is refused while the exclusive cursor
    // holds the table.
    EXPECT_EQ(CodeOf([&] { db_.OpenCursor("Items"); }), kErrAccessDenied);
    exclusive.CloseCursor(false);

    // Mode 0444 takes away write permission from both the data and the index file. It is set after
    // all cursors are closed, so the next open is the one that meets it.
    for (const char* extension : {".dat", ".idx"}) {
        ASSERT_EQ(chmod((Folder() / (std::string("Items") + extension)).c_str(), 0444), 0);
    }
    auto readOnly = db_.OpenCursor("Items", true);
    EXPECT_TRUE(readOnly->ReadOnlyFiles());
    // Nobody asked for ReadOnly here; the open turned the option on itself after finding files it
    // cannot write.
    EXPECT_TRUE(readOnly->Options().ReadOnly);
    EXPECT_EQ(CodeOf([&] { readOnly->EmptyTable(); }), kErrAccessDenied);
}

TEST_F(DataCursorTest, FreedRecordSlotsAreTakenBackLastFirst) {
    CreateTable("Items", SmallTable());
    auto cursor = db_.OpenCursor("Items", true);
    // Allocation only provides the slot. The status, the RecordID and the table's record count are
    // separate steps for the caller, and the release comes last because the record pointer is used
    // until then.
    const auto insert = [&] {
        TRecord* record = nullptr;
        EXPECT_TRUE(cursor->Slots().AllocateRecord(record));
        // The number is copied out before the release, since the record must not be touched
        // afterwards. A newly allocated buffer carries its own slot number as its link.
        const auto number = static_cast<int32_t>(record->BufferNumber());
        EXPECT_EQ(TDataCursor::GetRecordBufferLink(record->Data()), number);
        record->SetStatus(0);
        record->SetRecordID(static_cast<uint32_t>(cursor->Slots().IncRecordIdCounter()));
        cursor->Slots().IncRecordCount();
        cursor->Slots().ReleaseRecord(record);
        return number;
    };
    // ASSERT_TRUE returns from the enclosing function, so this lambda has to return void, and a
    // failure leaves the lambda but not the test. FreeRecord does not lower the record count,
    // hence the separate call.
    const auto remove = [&](int32_t number) {
        TRecord* record = nullptr;
        ASSERT_TRUE(cursor->Slots().ReadRecord(number, false, false, record, 0));
        cursor->Slots().FreeRecord(*record);
        cursor->Slots().DecRecordCount();
        cursor->Slots().ReleaseRecord(record);
    };
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(insert(), i);
    // Freeing 2 and then 4 makes the chain 4, 2. The next inserts take 4 and then 2, and with the
    // chain empty the third one extends the table to slot 6. The count is 5 - 2 + 3 = 6.
    remove(2);
    remove(4);
    EXPECT_EQ(cursor->Slots().GetFreeRecordSlot(), 4);
    EXPECT_EQ(insert(), 4);
    EXPECT_EQ(insert(), 2);
    EXPECT_EQ(insert(), 6);
    EXPECT_EQ(cursor->Table()->GetRecordCount(), 6);

    // A linked copy marks a freed record deleted and leaves the chain alone.
    remove(3);
    cursor->CloseCursor(false);
    cursor->Options().LinkedCopy = true;
    cursor->OpenCursor();
    // Slot 3 was freed in the ordinary way and heads the chain. Freeing 5 on the linked copy must
    // leave 3 as the head, where an ordinary free would have put 5.
    remove(5);
    EXPECT_EQ(cursor->Slots().GetFreeRecordSlot(), 3);
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor->Slots().ReadRecord(5, false, true, record, 0));
    EXPECT_EQ(record->GetStatus(), kRecordDeleted);
    cursor->Slots().ReleaseRecord(record);
}

TEST_F(DataCursorTest, ProgressReportsFollowTheSessionsSteps) {
    CreateTable("Items", SmallTable());
    // The step is a whole percentage: 100 / 20 = 5, and 100 / 3 = 33, which gives 33, 66, 99 and
    // then the closing 100. With no steps just the 100 is left. It appears once in each list,
    // although the last Report stands at 1000 of 1000 and Finish follows it.
    const struct {
        uint16_t steps;
        std::vector<int32_t> reports;
    } cases[] = {{20, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
                 {3, {33, 66, 99, 100}},
                 {0, {100}}};
    for (const auto& c : cases) {
        Session().SetProgressSteps(c.steps);
        auto cursor = db_.OpenCursor("Items");
        std::vector<int32_t> reports;
        cursor->SetProgressHandler(&reports, [](void* data, int32_t percent) {
            static_cast<std::vector<int32_t>*>(data)->push_back(percent);
        });
        TProgressMeter meter(*cursor);
        for (int64_t done = 1; done <= 1000; ++done) meter.Report(done, 1000);
        meter.Finish();
        EXPECT_EQ(reports, c.reports) << "ProgressSteps " << c.steps;
    }
}

TEST_F(DataCursorTest, WithoutADataLostHandlerTheAnswersStayAsTheyWere) {
    CreateTable("Items", SmallTable());
    auto cursor = db_.OpenCursor("Items");
    // The two answers start with opposite values, so a DoDataLost that set both to one fixed value
    // would be noticed. The handler later flips both through its reference parameters.
    bool stopAsking = false;
    bool continueOperation = true;
    cursor->DoDataLost(kDataLostKeyViolation, "ByItem", stopAsking, continueOperation);
    EXPECT_FALSE(stopAsking);
    EXPECT_TRUE(continueOperation);
    cursor->SetDataLostHandler(nullptr,
                               [](void*, int32_t cause, std::string_view context, bool& stop, bool& go) {
                                   EXPECT_EQ(cause, kDataLostKeyViolation);
                                   EXPECT_EQ(context, "ByItem");
                                   stop = true;
                                   go = false;
                               });
    cursor->DoDataLost(kDataLostKeyViolation, "ByItem", stopAsking, continueOperation);
    EXPECT_TRUE(stopAsking);
    EXPECT_FALSE(continueOperation);
}

// Binds Qty, the table's second field, for a calculated field's expression.
class TQtyResolver : public IColumnResolver {
public:
    // Returning false leaves the column unbound. The type and the size of 4 bytes have to match
    // the stored integer, because the expression reads the field's value by them.
    bool ResolveColumn(TExpToken& column) override {
        if (column.ColumnName != "Qty") return false;
        column.FieldNumber = 2;
        column.Type = kFieldTypeInteger;
        column.SetValueSize(4);
        return true;
    }
};

TEST_F(DataCursorTest, CalculatedFieldsAreComputedForEveryLoadedRecord) {
    CreateTable("Items", SmallTable());
    auto cursor = db_.OpenCursor("Items", true);
    // One stored record: Qty 21.
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor->Slots().AllocateRecord(record));
    record->SetStatus(0);
    const int32_t qty = 21;
    cursor->Fields().PutTableField(2, record->Data(), false, &qty);
    cursor->Slots().IncRecordCount();
    cursor->Slots().ReleaseRecord(record);

    // Qty * 2, and IF(Qty IS NULL, -1, Qty) which sees a zeroed record's NULL.
    TExpressionParser parser(db_.Engine());
    TExpressionVerifier verifier(db_.Engine());
    TQtyResolver resolver;
    parser.SetErrorCode(kErrFilter);
    parser.SetContext("filter expression");
    verifier.SetErrorCode(kErrFilter);
    verifier.SetContext("filter expression");
    verifier.SetColumnResolver(&resolver);
    // This vector owns the expression trees; the cursor is later given plain pointers to them, so
    // they must stay alive while it calculates.
    std::vector<std::unique_ptr<TExpToken>> expressions;
    for (const char* text : {"Qty * 2", "IF(Qty IS NULL, -1, Qty)"}) {
        parser.SetExpressionText(text);
        // The first token has to be read before parsing starts. Verification follows and binds Qty
        // through the resolver, so it must be done before a tree is handed to the cursor.
        parser.NextToken();
        expressions.push_back(parser.ParseCompleteExpression(0x3F));
        verifier.VerifyExpression(*expressions.back(), false, true);
    }
    std::vector<TFieldDescriptorBlock> fields = {
        cursor->Fields().GetCursorFieldDef(1), cursor->Fields().GetCursorFieldDef(2),
        FieldDef(3, "Double", kFieldTypeInteger), FieldDef(4, "OrMinusOne", kFieldTypeInteger)};
    fields[2].SetCalculated(true);
    fields[3].SetCalculated(true);
    // The new field list goes in before the expressions, because fields 3 and 4 do not exist in
    // the cursor until then. The vector counts from 0 and fields from 1, so fields[2] is field 3.
    cursor->SetCursorFields(fields);
    cursor->Fields().SetCalculatedFieldExpression(3, expressions[0].get());
    cursor->Fields().SetCalculatedFieldExpression(4, expressions[1].get());

    // Reads from the current record buffer, so the result follows the latest load or PutField.
    // NULL becomes a text of its own and cannot be mistaken for 0.
    const auto value = [&](int32_t field) {
        bool isNull = false;
        int32_t v = 0;
        cursor->Fields().GetField(field, cursor->CurrentRecord(), isNull, &v);
        return isNull ? std::string("null") : std::to_string(v);
    };
    cursor->Navigation().LoadRecordByNumber(1);
    EXPECT_EQ(value(3), "42");
    EXPECT_EQ(value(4), "21");
    // Slots outside the table load as zeroed records, calculated all the same.
    for (int32_t outside : {0, 2}) {
        cursor->Navigation().LoadRecordByNumber(outside);
        EXPECT_EQ(value(2), "null") << outside;
        EXPECT_EQ(value(3), "null") << outside;
        EXPECT_EQ(value(4), "-1") << outside;
    }
    // Writing a stored field recomputes them; writing a calculated one
    // without the override changes nothing.
    const int32_t five = 5;
    cursor->Fields().PutField(2, cursor->CurrentRecord(), false, false, &five);
    EXPECT_EQ(value(3), "10");
    const int32_t seven = 7;
    // The 7 is dropped and the field keeps 5 * 2 = 10.
    cursor->Fields().PutField(3, cursor->CurrentRecord(), false, false, &seven);
    EXPECT_EQ(value(3), "10");
    // Closed by hand because locals are destroyed in reverse order: the expression trees would go
    // before the cursor that still points to them.
    cursor->CloseCursor(false);
}

TEST_F(DataCursorTest, AMissingIndexFileIsMadeAgainWithThePrimaryIndexOverEveryRecord) {
    TCreateTableParams params = SmallTable();
    // This secondary index exists to be lost: it is recorded in the index file, and the rebuild
    // brings back none of it.
    params.Indexes[1] = testing_support::IndexDef("ByItem", {1});
    params.SecondaryIndexCount = 1;
    CreateTable("Items", params);
    {
        // The inner block ends the cursor's life, so the table is closed before its index file is
        // removed.
        auto cursor = db_.OpenCursor("Items", true);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t qty = 1; qty <= 300; ++qty) {
            cursor->Fields().PutTableField(2, record.data(), false, &qty);
            testing_support::AppendRecord(*cursor, record.data());
        }
        // One deleted record in the middle shows that the rebuild passes over freed slots: 300 - 1
        // = 299.
        testing_support::DeleteRecord(*cursor, 7);
    }
    std::filesystem::remove(Folder() / "Items.idx");
    {
        // A reader finds the file missing first: the index is built all the same.
        TDataCursor& reader = MakeCursor("Items");
        reader.Options().ReadOnly = true;
        reader.OpenCursor();
        EXPECT_EQ(reader.Navigation().GetRecordCount(), 299);
        reader.CloseCursor(false);
    }

    auto cursor = db_.OpenCursor("Items");
    EXPECT_EQ(cursor->Table()->GetRecordCount(), 299);
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexCount(), 0u);  // secondary indexes are gone
    // Descriptor 31 has a name although the index count is 0, so the count does not cover it.
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDescriptor(31).Name(), "Sys Text");
    // Every live record is reached through the primary index, in RecordID order.
    std::vector<int32_t> reached;
    // SeekFirstKey answers false when there is no key. Its result is not updated afterwards, so
    // AtEnd is what ends the walk.
    for (bool more = cursor->Navigation().SeekFirstKey(); more && !cursor->AtEnd();
         cursor->Navigation().StepKey(1)) {
        reached.push_back(cursor->GetCurrentPhysicalRecord());
        // Stops after 301 entries, so a wrongly linked index fails the comparison below instead of
        // looping without end.
        if (reached.size() > 300) break;
    }
    // Records were appended in order to a new table, so RecordID order is also slot order: 1 to 6,
    // then 8 to 300.
    std::vector<int32_t> expected;
    for (int32_t number = 1; number <= 300; ++number) {
        if (number != 7) expected.push_back(number);
    }
    EXPECT_EQ(reached, expected);
    cursor->CloseCursor(false);
    // A second open finds the file whole and builds nothing again.
    auto again = db_.OpenCursor("Items");
    EXPECT_EQ(again->Navigation().GetRecordCount(), 299);
}

TEST_F(DataCursorTest, ErrorsNameTheTableItself) {
    CreateTable("Items", SmallTable());
    // The cursor is not exclusive, so EmptyTable refuses. The message must say 'Items' even though
    // GetMessageTableName would give the display name.
    TDataCursor& cursor = OpenCursor("Items");
    cursor.SetDisplayName("Answer");
    EXPECT_EQ(testing_support::MessageOf([&] { cursor.EmptyTable(); }),
              "KORVEL Engine Error # 10253 The table 'Items' must be opened exclusively");
}

}  // namespace
}  // namespace korvel
