// Record views: one engine record buffer shown as a one-row dataset, read
// and written with field objects straight in the engine's buffer, on its
// own as a cursor's record and as the record of trigger events on a table
// on disk with an autoinc key and a memo.
#include "engine/components/dataset/korvel_record_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/engine/korvel_engine.h"
#include "engine/components/query/korvel_query.h"
#include "tests/components/dataset/dataset_fixture.h"

namespace korvel::components {
namespace {

using platform::Variant;

class KorvelRecordDataSetTest : public DataSetFixture {
protected:
    void SetUp() override {
        DataSetFixture::SetUp();
        Pantry().RunSQL(
            "CREATE TABLE Notes (NoteID AUTOINC NOT NULL, Title VARCHAR(20) NOT NULL, Body MEMO, "
            "PRIMARY KEY (NoteID))");
        Pantry().RunSQL("INSERT INTO Notes (Title, Body) VALUES ('Milk', 'whole, two litres')");
        Pantry().RunSQL("INSERT INTO Notes (Title, Body) VALUES ('Bread', 'rye')");
        Pantry().RunSQL("INSERT INTO Notes (Title, Body) VALUES ('Eggs', NULL)");
    }
    void TearDown() override {
        EngineComponent()->ResetEngineDefaults();
        DataSetFixture::TearDown();
    }

    // "id title body" of every note, in key order, through a table component.
    std::vector<std::string> Notes() {
        TKORVELTable notes;
        Bind(notes, "Notes");
        notes.Open();
        std::vector<std::string> rows;
        for (; !notes.Eof(); notes.Next()) {
            rows.push_back(notes.FieldByName("NoteID").AsString() + " " +
                           notes.FieldByName("Title").AsString() + " " +
                           notes.FieldByName("Body").AsString());
        }
        return rows;
    }
};

// The view of a cursor's record: the table's fields with their definitions,
// navigation that reaches the one record and its ends without moving the
// engine's cursor, and writes only while editing.
TEST_F(KorvelRecordDataSetTest, AViewShowsOneRecordWithoutMovingTheCursor) {
    TDataCursor cursor(Directory());
    cursor.SetTableName("Notes");
    cursor.OpenCursor();
    std::vector<uint8_t> second = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(second.data()), 0u);
    ASSERT_EQ(cursor.Navigation().GetNextRecord(second.data()), 0u);
    std::vector<uint8_t> old = second;

    TKORVELRecord record;
    record.Attach(cursor, 2, true, old.data(), second.data());
    TKORVELRecordDataSet& view = record.DataSet();
    ASSERT_TRUE(view.Active());
    ASSERT_EQ(view.FieldDefs().Count(), 3);
    const platform::TFieldDef& id = view.FieldDefs().Items(0);
    EXPECT_EQ(id.DataType(), platform::ftAutoInc);
    EXPECT_FALSE(id.Required()) << "an autoinc field is never required";
    EXPECT_TRUE(view.FieldDefs().Items(1).Required());
    EXPECT_EQ(view.FieldDefs().Items(2).DataType(), platform::ftMemo);
    EXPECT_TRUE(view.GetIsIndexField(view.FieldByName("NoteID")));
    EXPECT_FALSE(view.GetIsIndexField(view.FieldByName("Title")));
    EXPECT_EQ(view.RecordCount(), 1);
    EXPECT_EQ(view.RecNo(), 2);
    EXPECT_EQ(view.FieldByName("Body").AsString(), "rye");

    // Each move reaches the one record or an end; the record stays on show.
    const struct {
        const char* move;
        bool bof, eof;
    } moves[] = {{"Next", false, true},  {"Prior", true, false}, {"Last", false, true},
                 {"Prior", true, false}, {"First", true, false}, {"Next", false, true}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.move);
        const std::string move = m.move;
        if (move == "Next") view.Next();
        if (move == "Prior") view.Prior();
        if (move == "First") view.First();
        if (move == "Last") view.Last();
        EXPECT_EQ(view.Bof(), m.bof);
        EXPECT_EQ(view.Eof(), m.eof);
        EXPECT_FALSE(view.IsEmpty());
        EXPECT_EQ(view.FieldByName("Title").AsString(), "Bread");
    }
    std::vector<uint8_t> current = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(current.data(), false), 0u);
    EXPECT_EQ(current, second) << "the engine's cursor stays on its record";

    // Writes go into the engine's buffer at once and only while editing;
    // cancelling undoes nothing, and the old values cannot be written.
    EXPECT_EQ(ErrorText([&] { view.FieldByName("Title").SetAsString("Rye"); }),
              "Dataset not in edit or insert mode");
    record.BeginEdit();
    view.FieldByName("Title").SetAsString("Rye");
    EXPECT_EQ(ErrorText([&] {
                  view.SetStateFieldValue(platform::dsOldValue, view.FieldByName("Title"), Variant("x"));
              }),
              "Field 'Title' cannot be modified");
    view.Cancel();
    EXPECT_FALSE(record.IsEditing());
    bool isNull = true;
    char title[32] = {};
    cursor.Fields().GetTableField(2, second.data(), isNull, title);
    EXPECT_EQ(std::string(title), "Rye");
    EXPECT_EQ(view.FieldByName("Title").AsString(), "Rye");
    EXPECT_EQ(view.FieldByName("Title").OldValue().AsString(), "Bread");

    // Attached to another record, the open view shows it from the start.
    view.Last();
    std::vector<uint8_t> third = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(third.data()), 0u);
    record.Attach(cursor, 3, true, third.data(), third.data());
    EXPECT_FALSE(view.Eof());
    EXPECT_EQ(view.RecNo(), 3);
    EXPECT_EQ(view.FieldByName("Title").AsString(), "Eggs");
    EXPECT_TRUE(view.FieldByName("Body").IsNull());
}

// A view shows the fields of the cursor it is attached to, by the numbering
// it is given: attached to another cursor it ends its edit and takes that
// cursor's fields, and the columns a result keeps hidden (the sum and count
// behind an average) have no field by either numbering.
TEST_F(KorvelRecordDataSetTest, AViewShowsTheFieldsOfTheCursorItIsAttachedTo) {
    TDataCursor notes(Directory());
    notes.SetTableName("Notes");
    notes.OpenCursor();
    std::vector<uint8_t> note = notes.CreateRecordBuffer();
    notes.Navigation().GotoFirst();
    ASSERT_EQ(notes.Navigation().GetNextRecord(note.data()), 0u);

    TKORVELQuery query;
    query.SetDatabaseName("Pantry");
    query.SetSQL("SELECT Title, AVG(NoteID) AS Mean FROM Notes GROUP BY Title");
    query.Open();
    TDataCursor& result = *query.Cursor();
    ASSERT_GT(result.GetFieldCount(), 2) << "the result has hidden columns";
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    result.Navigation().GotoFirst();
    ASSERT_EQ(result.Navigation().GetNextRecord(row.data()), 0u);

    TKORVELRecord record;
    TKORVELRecordDataSet& view = record.DataSet();
    const auto fields = [&view] {
        std::string shown;
        for (int i = 0; i < view.Fields().Count(); ++i)
            shown += (i > 0 ? " " : "") + view.Fields()[i].FieldName() + "=" + view.Fields()[i].AsString();
        return shown;
    };
    record.Attach(notes, 1, true, note.data(), note.data());
    record.BeginEdit();
    EXPECT_EQ(fields(), "NoteID=1 Title=Milk Body=whole, two litres");
    const struct {
        TDataCursor* cursor;
        std::vector<uint8_t>* buffer;
        bool tableNumbering;
        const char* shown;
    } attachments[] = {
        {&result, &row, true, "Title=Bread Mean=2"},
        {&result, &row, false, "Title=Bread Mean=2"},
        {&notes, &note, false, "NoteID=1 Title=Milk Body=whole, two litres"},
    };
    for (const auto& a : attachments) {
        SCOPED_TRACE(a.shown);
        record.Attach(*a.cursor, 1, a.tableNumbering, a.buffer->data(), a.buffer->data());
        EXPECT_FALSE(record.IsEditing());
        EXPECT_EQ(fields(), a.shown);
    }
}

// Ending the edit a trigger event opened posts it when a field was written
// and cancels it otherwise, as the view's post and cancel events tell; what
// was written stays in the engine's buffer either way.
TEST_F(KorvelRecordDataSetTest, EndingAnEditPostsAWrittenRecordAndCancelsAnUntouchedOne) {
    TDataCursor cursor(Directory());
    cursor.SetTableName("Notes");
    cursor.OpenCursor();
    std::vector<uint8_t> first = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(first.data()), 0u);
    std::vector<uint8_t> old = first;

    TKORVELRecord record;
    record.Attach(cursor, 1, true, old.data(), first.data());
    TKORVELRecordDataSet& view = record.DataSet();
    std::vector<std::string> events;
    view.AfterPost = [&](platform::TDataSet&) { events.push_back("post"); };
    view.AfterCancel = [&](platform::TDataSet&) { events.push_back("cancel"); };
    struct Case {
        const char* title;  // written while editing; nullptr writes nothing
        const char* event;
        const char* shown;
    };
    for (const Case& c :
         {Case{nullptr, "cancel", "Milk"}, Case{"Oats", "post", "Oats"}, Case{nullptr, "cancel", "Oats"}}) {
        SCOPED_TRACE(c.event);
        events.clear();
        record.BeginEdit();
        if (c.title != nullptr) view.FieldByName("Title").SetAsString(c.title);
        record.EndEdit();
        EXPECT_FALSE(record.IsEditing());
        EXPECT_EQ(events, std::vector<std::string>{c.event});
        EXPECT_EQ(view.FieldByName("Title").AsString(), c.shown);
    }
    // Not editing: nothing to end.
    events.clear();
    record.EndEdit();
    EXPECT_TRUE(events.empty());
}

// A before-update trigger reads the old values, memo included, and what it
// writes through the view's fields (a memo too) is the record the engine
// stores; the after-update trigger sees the stored record read-only.
TEST_F(KorvelRecordDataSetTest, TriggerHandlersChangeTheRecordThroughTheView) {
    std::vector<std::string> seen;
    EngineComponent()->BeforeUpdateTrigger = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&,
                                                 const std::string&, TKORVELRecord& record) {
        platform::TDataSet& view = record.DataSet();
        EXPECT_TRUE(record.IsEditing());
        platform::TField& body = view.FieldByName("Body");
        seen.push_back("before " + view.FieldByName("Title").AsString() + ": " + body.OldValue().AsString() +
                       " -> " + body.AsString());
        body.SetAsString(body.OldValue().AsString() + "; " + body.AsString());
        view.FieldByName("Title").SetAsString(view.FieldByName("Title").AsString() + "!");
    };
    EngineComponent()->AfterUpdateTrigger = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&,
                                                const std::string&, TKORVELRecord& record) {
        platform::TDataSet& view = record.DataSet();
        EXPECT_FALSE(record.IsEditing());
        seen.push_back("after " + view.FieldByName("Title").AsString() + ": " +
                       view.FieldByName("Body").AsString());
        EXPECT_EQ(ErrorText([&] { view.FieldByName("Title").SetAsString("x"); }),
                  "Dataset not in edit or insert mode");
    };
    EXPECT_EQ(Pantry().RunSQL("UPDATE Notes SET Body = 'sliced' WHERE Title = 'Bread'"), 1);

    // Through a table component as well, with a memo written by the dataset.
    TKORVELTable notes;
    Bind(notes, "Notes");
    notes.Open();
    ASSERT_TRUE(notes.Locate("Title", Variant("Milk"), {}));
    notes.Edit();
    notes.FieldByName("Body").SetAsString("skimmed");
    notes.Post();
    notes.Close();

    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before Bread: rye -> sliced",
                        "after Bread!: rye; sliced",
                        "before Milk: whole, two litres -> skimmed",
                        "after Milk!: whole, two litres; skimmed",
                    }));
    EXPECT_EQ(Notes(), (std::vector<std::string>{"1 Milk! whole, two litres; skimmed", "2 Bread! rye; sliced",
                                                 "3 Eggs "}));
}

}  // namespace
}  // namespace korvel::components
