// The engine component's trigger and error events: what a handler sees of a
// change and what it can do to it, on a table on disk changed through
// statements and cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {
namespace {

constexpr int32_t kItemId = 1;
constexpr int32_t kName = 2;
constexpr int32_t kQty = 3;

const char* const kFieldNames[] = {"", "ItemID", "Name", "Qty"};

// A field of the record view: its value, -1 or "-" for null.
platform::TField& FieldOf(TKORVELRecord& record, int32_t field) {
    return record.DataSet().FieldByName(kFieldNames[field]);
}

int32_t IntegerOf(TKORVELRecord& record, int32_t field, bool oldValue = false) {
    if (oldValue) {
        const platform::Variant value = FieldOf(record, field).OldValue();
        return value.IsNull() ? -1 : value.AsInteger();
    }
    return FieldOf(record, field).IsNull() ? -1 : FieldOf(record, field).AsInteger();
}

std::string TextOf(TKORVELRecord& record, int32_t field) {
    return FieldOf(record, field).IsNull() ? "-" : FieldOf(record, field).AsString();
}

void PutInteger(TKORVELRecord& record, int32_t field, int32_t value) {
    FieldOf(record, field).SetAsInteger(value);
}

// The Items table (ItemID primary key, Name, Qty) of the database Shop in a
// fresh folder, with two records.
class KorvelEngineTriggersTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeComponents();
        shop_.SetDatabaseName("Shop");
        shop_.SetDirectory(folder_.Path());
        shop_.RunSQL(
            "CREATE TABLE Items (ItemID INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (ItemID))");
        shop_.RunSQL("INSERT INTO Items VALUES (1, 'Milk', 3)");
        shop_.RunSQL("INSERT INTO Items VALUES (2, 'Bread', 4)");
    }
    void TearDown() override {
        Engine().ResetEngineDefaults();
        items_.reset();
        shop_.Close();
        FinalizeComponents();
    }

    static TKORVELEngine& Engine() { return *EngineComponent(); }

    TDataCursor& Items() {
        if (items_ == nullptr) {
            items_ = std::make_unique<TDataCursor>(*shop_.CoreDirectory());
            items_->SetTableName("Items");
            items_->OpenCursor();
        }
        return *items_;
    }

    // "id name qty" per record in key order, "-" for null.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        std::vector<uint8_t> record = Items().CreateRecordBuffer();
        Items().Navigation().GotoFirst();
        while (Items().Navigation().GetNextRecord(record.data()) == 0) {
            char name[32] = {};
            int32_t id = 0;
            int32_t qty = 0;
            bool nullName = true;
            bool nullQty = true;
            bool nullId = true;
            Items().Fields().GetTableField(kItemId, record.data(), nullId, &id);
            Items().Fields().GetTableField(kName, record.data(), nullName, name);
            Items().Fields().GetTableField(kQty, record.data(), nullQty, &qty);
            rows.push_back(std::to_string(id) + " " + (nullName ? "-" : name) + " " +
                           (nullQty ? "-" : std::to_string(qty)));
        }
        return rows;
    }

    // Changes the quantity of the record with the ID through the cursor.
    void SetQty(int32_t id, int32_t qty) {
        ChangeRecord(id, [&](std::vector<uint8_t>& record) {
            Items().Fields().PutTableField(kQty, record.data(), false, &qty);
        });
    }
    void ChangeRecord(int32_t id, const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> record = Items().CreateRecordBuffer();
        Items().Navigation().GotoFirst();
        while (Items().Navigation().GetNextRecord(record.data()) == 0) {
            int32_t found = 0;
            bool isNull = true;
            Items().Fields().GetTableField(kItemId, record.data(), isNull, &found);
            if (found != id) continue;
            ASSERT_EQ(Items().Navigation().GetCurrentRecord(record.data(), true), 0u);
            change(record);
            Items().ModifyRecord(record.data(), true);
            return;
        }
        FAIL() << "no record " << id;
    }

    testing_support::TTempFolder folder_;
    TKORVELDatabase shop_;
    std::unique_ptr<TDataCursor> items_;
};

// Each trigger sees its session and database components, the table and the
// record; what a "before" handler writes is what the engine stores, and an
// "after" handler only reads.
TEST_F(KorvelEngineTriggersTest, BeforeTriggersChangeTheStoredRecord) {
    std::vector<std::string> log;
    const auto logger = [&](const char* kind) {
        return [&log, kind, this](TKORVELEngine& sender, TKORVELSession& session, TKORVELDatabase& database,
                                  const std::string& tableName, TKORVELRecord& record) {
            EXPECT_EQ(&sender, &Engine());
            EXPECT_EQ(&database, &shop_);
            EXPECT_EQ(&session, shop_.Session());
            log.push_back(std::string(kind) + " " + tableName + " " +
                          std::to_string(record.DataSet().RecNo()) + " " +
                          (record.IsEditing() ? "editing" : "reading") + " " + TextOf(record, kName) + " " +
                          std::to_string(IntegerOf(record, kQty)));
        };
    };
    Engine().BeforeInsertTrigger = [&, before = logger("before insert")](
                                       TKORVELEngine& sender, TKORVELSession& session,
                                       TKORVELDatabase& database, const std::string& table,
                                       TKORVELRecord& record) {
        before(sender, session, database, table, record);
        PutInteger(record, kQty, 10);
    };
    Engine().AfterInsertTrigger = logger("after insert");
    Engine().BeforeUpdateTrigger = [&, before = logger("before update")](
                                       TKORVELEngine& sender, TKORVELSession& session,
                                       TKORVELDatabase& database, const std::string& table,
                                       TKORVELRecord& record) {
        before(sender, session, database, table, record);
        // The old values are there to compare with.
        const int32_t qty = IntegerOf(record, kQty) + IntegerOf(record, kQty, true);
        PutInteger(record, kQty, qty);
        FieldOf(record, kName).SetAsString("Rye");
        EXPECT_TRUE(record.DataSet().Modified());
    };
    Engine().AfterUpdateTrigger = [&, after = logger("after update")](
                                      TKORVELEngine& sender, TKORVELSession& session,
                                      TKORVELDatabase& database, const std::string& table,
                                      TKORVELRecord& record) {
        after(sender, session, database, table, record);
        EXPECT_THROW(PutInteger(record, kQty, 0), platform::EDatabaseError);
    };
    Engine().BeforeDeleteTrigger = logger("before delete");
    Engine().AfterDeleteTrigger = [&, after = logger("after delete")](
                                      TKORVELEngine& sender, TKORVELSession& session,
                                      TKORVELDatabase& database, const std::string& table,
                                      TKORVELRecord& record) {
        after(sender, session, database, table, record);
        // The deleted record is there as the old values.
        EXPECT_EQ(IntegerOf(record, kItemId, true), 3);
        EXPECT_EQ(IntegerOf(record, kQty, true), 10);
    };

    EXPECT_EQ(shop_.RunSQL("INSERT INTO Items VALUES (3, 'Eggs', 6)"), 1);
    EXPECT_EQ(shop_.RunSQL("UPDATE Items SET Qty = 5 WHERE ItemID = 2"), 1);
    SetQty(1, 7);
    EXPECT_EQ(shop_.RunSQL("DELETE FROM Items WHERE ItemID = 3"), 1);

    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Rye 10", "2 Rye 9"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "before insert Items -1 editing Eggs 6",
                       "after insert Items 3 reading Eggs 10",
                       "before update Items 2 editing Bread 5",
                       "after update Items 2 reading Rye 9",
                       "before update Items 1 editing Milk 7",
                       "after update Items 1 reading Rye 10",
                       "before delete Items 3 editing Eggs 10",
                       "after delete Items 3 reading - -1",
                   }));
}

// A handler's exception that is no engine error makes the change fail with
// 11314, naming the table and the message; an engine error passes as it is.
// Either way the record stays as it was.
TEST_F(KorvelEngineTriggersTest, HandlerExceptionsMakeTheChangeFail) {
    const struct {
        const char* name;
        std::function<void()> raise;
        uint16_t code;
        const char* message;
    } cases[] = {
        {"runtime error", [] { throw std::runtime_error("no negative stock"); }, kErrTrigger,
         "KORVEL Engine Error # 11314 An error occurred during a trigger on the table 'Items' - no negative "
         "stock"},
        {"database error", [] { platform::DatabaseError("Shelf is full"); }, kErrTrigger,
         "KORVEL Engine Error # 11314 An error occurred during a trigger on the table 'Items' - Shelf is "
         "full"},
        {"engine error", [] { Engine().Engine().RaiseError(kErrRecordChanged, {}, "Items"); },
         kErrRecordChanged, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine().BeforeUpdateTrigger = [&c](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&,
                                            const std::string&, TKORVELRecord& record) {
            PutInteger(record, kQty, -1);
            c.raise();
        };
        try {
            SetQty(2, 8);
            ADD_FAILURE() << "the update passed";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), c.code);
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
        Items().CancelRecord();
        EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Milk 3", "2 Bread 4"}));
    }
    // A statement fails the same way.
    EXPECT_THROW(shop_.RunSQL("UPDATE Items SET Qty = 8"), EKORVELEngineError);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Milk 3", "2 Bread 4"}));
}

// The update-error event decides what becomes of a failed update: fail
// raises the error, abort ends it silently, retry repeats it with what the
// handler wrote into the record.
TEST_F(KorvelEngineTriggersTest, UpdateErrorActionsFailAbortOrRetry) {
    const struct {
        TDataAction action;
        const char* outcome;
        std::vector<std::string> rows;
    } cases[] = {
        {daFail, "duplicate key", {"1 Milk 3", "2 Bread 4"}},
        {daAbort, "abort", {"1 Milk 3", "2 Bread 4"}},
        {daRetry, "done", {"2 Bread 4", "5 Milk 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        int calls = 0;
        Engine().OnUpdateError = [&](TKORVELEngine&, TKORVELSession& session, TKORVELDatabase& database,
                                     const std::string& tableName, TKORVELRecord& record,
                                     const std::exception& error, TDataAction& action) {
            ++calls;
            EXPECT_EQ(&session, shop_.Session());
            EXPECT_EQ(&database, &shop_);
            EXPECT_EQ(tableName, "Items");
            EXPECT_EQ(GetEngineErrorCode(error), kErrDuplicateKey);
            EXPECT_EQ(action, daFail);
            EXPECT_TRUE(record.IsEditing());
            EXPECT_EQ(IntegerOf(record, kItemId), 2);
            PutInteger(record, kItemId, 5);
            action = c.action;
        };
        std::string outcome = "done";
        try {
            ChangeRecord(1, [&](std::vector<uint8_t>& record) {
                const int32_t id = 2;
                Items().Fields().PutTableField(kItemId, record.data(), false, &id);
            });
        } catch (const EKORVELEngineError& error) {
            outcome = error.ErrorCode() == kErrDuplicateKey ? "duplicate key" : error.what();
        } catch (const platform::EAbort&) {
            outcome = "abort";
        }
        Items().CancelRecord();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Rows(), c.rows);
    }
}

// The insert- and delete-error events decide the same for their changes. An
// insert's record has the number -1 and can be given another key before the
// insert is repeated; a delete stopped by its trigger (11314) passes when it
// is repeated and the trigger lets it go.
TEST_F(KorvelEngineTriggersTest, InsertAndDeleteErrorActionsFailAbortOrRetry) {
    int deleteRefusals = 0;
    Engine().BeforeDeleteTrigger = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&, const std::string&,
                                       TKORVELRecord&) {
        if (deleteRefusals-- > 0) throw std::runtime_error("still on a list");
    };
    std::vector<std::string> seen;
    TDataAction answer = daFail;
    const TErrorEvent handler = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&,
                                    const std::string& tableName, TKORVELRecord& record,
                                    const std::exception& error, TDataAction& action) {
        seen.push_back(tableName + " " + std::to_string(GetEngineErrorCode(error)) + " " +
                       std::to_string(record.DataSet().RecNo()) + " " + TextOf(record, kName) +
                       (record.IsEditing() ? " editing" : " reading"));
        if (record.DataSet().RecNo() == -1) PutInteger(record, kItemId, 6);
        action = answer;
    };
    Engine().OnInsertError = handler;
    Engine().OnDeleteError = handler;

    const struct {
        const char* change;
        TDataAction action;
        const char* outcome;
        std::vector<std::string> rows;
    } cases[] = {
        {"insert", daFail, "error 9729", {"1 Milk 3", "2 Bread 4"}},
        {"insert", daAbort, "abort", {"1 Milk 3", "2 Bread 4"}},
        {"insert", daRetry, "done", {"1 Milk 3", "2 Bread 4", "6 Tea 1"}},
        {"delete", daFail, "error 11314", {"1 Milk 3", "2 Bread 4"}},
        {"delete", daAbort, "abort", {"1 Milk 3", "2 Bread 4"}},
        {"delete", daRetry, "done", {"2 Bread 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.change) + " " + c.outcome);
        const bool insert = std::string(c.change) == "insert";
        seen.clear();
        answer = c.action;
        deleteRefusals = 1;
        std::string outcome = "done";
        std::vector<uint8_t> record = Items().CreateRecordBuffer();
        try {
            if (insert) {
                // Bread's key again.
                const int32_t id = 2;
                const int32_t qty = 1;
                Items().InitNewRecord(record.data());
                Items().Fields().PutTableField(kItemId, record.data(), false, &id);
                Items().Fields().PutTableField(kName, record.data(), false, "Tea");
                Items().Fields().PutTableField(kQty, record.data(), false, &qty);
                Items().InsertRecord(record.data(), {.Reposition = true});
            } else {
                Items().Navigation().GotoFirst();
                ASSERT_EQ(Items().Navigation().GetNextRecord(record.data()), 0u);
                Items().DeleteRecord(record.data(), true);
            }
        } catch (const EKORVELEngineError& error) {
            outcome = "error " + std::to_string(error.ErrorCode());
        } catch (const platform::EAbort&) {
            outcome = "abort";
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(seen, std::vector<std::string>{insert ? "Items 9729 -1 Tea editing"
                                                        : "Items 11314 1 Milk editing"});
        EXPECT_EQ(Rows(), c.rows);
        if (c.action == daRetry) {
            // Back to the two records for the next case.
            shop_.RunSQL(insert ? "DELETE FROM Items WHERE ItemID = 6"
                                : "INSERT INTO Items VALUES (1, 'Milk', 3)");
        }
    }
}

// A change that fails after its "before" trigger ends the record view's edit
// even without an error event: the next change starts an edit of its own
// instead of carrying on the failed one, with its modified state and its
// buffers, which belonged to the failed change.
TEST_F(KorvelEngineTriggersTest, AFailedChangeEndsTheEditOfItsBeforeTrigger) {
    std::vector<std::string> seen;
    TKORVELRecord* view = nullptr;
    Engine().BeforeUpdateTrigger = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&, const std::string&,
                                       TKORVELRecord& record) {
        view = &record;
        seen.push_back(std::string(record.DataSet().Modified() ? "modified " : "fresh ") +
                       TextOf(record, kName));
        FieldOf(record, kName).SetAsString("Rye");
    };
    // Milk takes Bread's key: the update fails after its trigger ran.
    EXPECT_THROW(ChangeRecord(1,
                              [&](std::vector<uint8_t>& record) {
                                  const int32_t id = 2;
                                  Items().Fields().PutTableField(kItemId, record.data(), false, &id);
                              }),
                 EKORVELEngineError);
    Items().CancelRecord();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->IsEditing());

    SetQty(2, 9);
    EXPECT_EQ(seen, (std::vector<std::string>{"fresh Milk", "fresh Bread"}));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Milk 3", "2 Rye 9"}));
}

// A change made straight through the engine's own session and database
// objects still reaches the events, with components attached to them for the
// length of the event.
TEST_F(KorvelEngineTriggersTest, ChangesWithoutComponentsGetAttachedOnes) {
    TDataSession& core = Engine().Engine().CreateSession();
    TDataDirectory& directory = core.OpenDatabase("Store", folder_.Path(), false);
    std::vector<std::string> seen;
    Engine().BeforeUpdateTrigger = [&](TKORVELEngine&, TKORVELSession& session, TKORVELDatabase& database,
                                       const std::string&, TKORVELRecord& record) {
        EXPECT_EQ(session.CoreSession(), &core);
        EXPECT_TRUE(session.Attached());
        EXPECT_EQ(database.CoreDirectory(), &directory);
        seen.push_back(database.DatabaseName() + " " + TextOf(record, kName));
    };
    {
        TDataCursor cursor(directory);
        cursor.SetTableName("Items");
        cursor.OpenCursor();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        ASSERT_EQ(cursor.Navigation().GetNextRecord(record.data()), 0u);
        ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0u);
        cursor.ModifyRecord(record.data(), true);
        ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0u);
        cursor.ModifyRecord(record.data(), true);
    }
    Engine().Engine().FreeSession(&core);
    EXPECT_EQ(seen, (std::vector<std::string>{"Store Milk", "Store Milk"}));
}

// A cursor closed and opened again on a table of another shape gives its
// trigger handlers a record view of the new table: the view of the first
// table goes with the close, so field 1 is the new table's text, read into a
// buffer of its size, not the old table's integer.
TEST_F(KorvelEngineTriggersTest, ACursorReopenedOnAnotherTableShowsThatTablesRecord) {
    shop_.RunSQL("CREATE TABLE A (X INTEGER)");
    shop_.RunSQL("CREATE TABLE B (S VARCHAR(200))");
    std::vector<std::string> seen;
    Engine().BeforeInsertTrigger = [&](TKORVELEngine&, TKORVELSession&, TKORVELDatabase&,
                                       const std::string& tableName, TKORVELRecord& record) {
        platform::TField& field = record.DataSet().Fields()[0];
        seen.push_back(tableName + " " + field.FieldName() + " " + field.AsString());
    };
    const std::string text(200, 'w');
    TDataCursor cursor(*shop_.CoreDirectory());
    cursor.SetTableName("A");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    const int32_t x = 7;
    cursor.InitNewRecord(record.data());
    cursor.Fields().PutTableField(1, record.data(), false, &x);
    cursor.InsertRecord(record.data(), {.Reposition = true});
    cursor.CloseCursor(false);

    cursor.SetTableName("B");
    cursor.OpenCursor();
    record = cursor.CreateRecordBuffer();
    cursor.InitNewRecord(record.data());
    cursor.Fields().PutTableField(1, record.data(), false, text.c_str());
    cursor.InsertRecord(record.data(), {.Reposition = true});
    cursor.CloseCursor(false);

    EXPECT_EQ(seen, (std::vector<std::string>{"A X 7", "B S " + text}));
}

}  // namespace
}  // namespace korvel::components
