/*
 * Checks how an engine error travels from RaiseError to the code that catches it. The code, names
 * and position go into a record, a template chosen by the code is filled from that record, and the
 * exception carries both. An operating system error captured beforehand is attached to the next
 * raise and then cleared. The remaining tests cover the length limits, the mapping of system
 * errors to engine codes, the code given to foreign exceptions, and raises from several threads
 * through one engine.
 */
#include "engine/storage/core/engine_error.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "platform/system/os_error.h"

namespace korvel {
namespace {

// Raises through a fresh engine and returns what was thrown.
EKORVELEngineError Raise(TDataEngine& engine, uint16_t code, std::string_view database,
                         std::string_view table, std::string_view field, std::string_view index,
                         std::string_view text, int32_t line = 0, int32_t column = 0) {
    try {
        engine.RaiseError(code, database, table, field, index, text, line, column);
    } catch (const EKORVELEngineError& error) {
        // Returns a copy, so the caller can examine the error after the handler has ended.
        return error;
    }
    // Reached only if nothing was thrown. The failure is recorded and an empty record is returned
    // so that the calling test can finish.
    ADD_FAILURE() << "RaiseError returned";
    return EKORVELEngineError(TLastErrorRecord{});
}

TEST(EngineErrorTest, MessagesFillEachPlaceFromItsContextWord) {
    struct Case {
        uint16_t code;
        const char* database;
        const char* table;
        const char* field;
        const char* index;
        const char* text;
        int32_t line, column;
        uint32_t osError;
        const char* expected;
    };
    // Each row fills only the context its template uses, apart from code 1, whose names must not
    // appear in the message. Code 10023 takes its field number as text through the field name, and
    // code 15001 has no places at all, so its table name is left out.
    const Case cases[] = {
        {9729, "", "Items", "", "ByName", "", 0, 0, 0,
         "KORVEL Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Items'"},
        {10051, "", "Items", "", "", "T", 1, 7, 0,
         "KORVEL Engine Error # 10051 Filter error for the table 'Items' - T at line 1, column 7"},
        {1, "Pantry", "Items", "", "", "", 0, 0, 0, "KORVEL Engine Error # 1 An unknown error occurred"},
        {11047, "", "trip.dat", "", "", "", 0, 0, 1234,
         "KORVEL Engine Error # 11047 An unknown operating system error 1234 occurred with the table or "
         "backup "
         "file 'trip.dat'"},
        {12292, "", "Items", "Price", "ByPrice", "", 0, 0, 0,
         "KORVEL Engine Error # 12292 Invalid field 'Price' specified for the index 'ByPrice' in the table "
         "'Items'"},
        {10023, "", "Items", "7", "ByName", "", 0, 0, 0,
         "KORVEL Engine Error # 10023 Invalid field number '7' specified in the index 'ByName' for the table "
         "'Items'"},
        {10221, "Pantry", "Items", "", "", "", 0, 0, 0,
         "KORVEL Engine Error # 10221 Cannot read lock the lock file for the database 'Pantry'"},
        {11309, "", "Items", "", "", "bad line", 0, 0, 0,
         "KORVEL Engine Error # 11309 An error occurred during the import into the table 'Items' - bad line"},
        {11949, "", "", "", "", "Expected FROM", 3, 14, 0,
         "KORVEL Engine Error # 11949 SQL parsing error - Expected FROM at line 3, column 14"},
        {15001, "", "Items", "", "", "", 0, 0, 0, "KORVEL Engine Error # 15001 Error compressing data"},
    };
    for (const Case& c : cases) {
        // A new engine for each row keeps a captured system error from reaching the next row.
        TDataEngine engine;
        if (c.osError != 0) {
            // The system error has to be set and captured before the raise; 1234 then appears in
            // the message of code 11047.
            platform::SetLastOSError(c.osError);
            engine.CaptureOSError();
        }
        const EKORVELEngineError e =
            Raise(engine, c.code, c.database, c.table, c.field, c.index, c.text, c.line, c.column);
        EXPECT_EQ(e.Message(), c.expected) << "code " << c.code;
        EXPECT_STREQ(e.what(), c.expected);
        EXPECT_EQ(e.ErrorCode(), c.code);
    }
}

TEST(EngineErrorTest, EveryCodeHasItsOwnText) {
    const uint16_t codes[] = {
        8705,  8706,  8708,  8709,  8710,  8711,  8961,  8962,  8963,  8965,  9217,  9218,  9477,  9479,
        9480,  9482,  9487,  9492,  9494,  9498,  9729,  9730,  9731,  9732,  9985,  9993,  9998,  10000,
        10006, 10010, 10015, 10022, 10023, 10026, 10027, 10029, 10030, 10031, 10038, 10050, 10051, 10221,
        10222, 10223, 10224, 10225, 10226, 10227, 10228, 10229, 10230, 10241, 10242, 10253, 10258, 10498,
        10753, 11010, 11012, 11013, 11014, 11016, 11023, 11025, 11047, 11309, 11310, 11312, 11313, 11314,
        11949, 11950, 12035, 12036, 12292, 13060, 15001, 15002, 15878};
    std::set<std::string> texts;
    for (const uint16_t code : codes) {
        const char* text = EngineErrorTemplate(code);
        ASSERT_NE(text, nullptr) << code;
        // insert reports false in second when the text is already in the set, which exposes two
        // codes with the same template.
        EXPECT_TRUE(texts.insert(text).second) << "text of " << code << " repeats another code's";
        EXPECT_NE(FormatEngineErrorMessage(code, TLastErrorRecord{}), "An unknown error occurred");
    }
    // These lie outside the list or in its gaps: 8707 falls between 8706 and 8708, and 15879 just
    // after the last code. They have no template, so the lookup gives null.
    for (const uint16_t unknown : {0, 1, 8704, 8707, 9999, 15879, 65535}) {
        EXPECT_EQ(EngineErrorTemplate(unknown), nullptr) << unknown;
    }
}

// Two limits apply in turn: each name is cut to 255 characters in the record, then the filled text
// is cut to 254. The prefix with the code is not counted in the 254.
TEST(EngineErrorTest, LongNamesAreCutAndTheTextStaysWithin254) {
    TDataEngine engine;
    const std::string longName(300, 'n');
    const EKORVELEngineError e = Raise(engine, 9729, "", longName, "", longName, "");
    EXPECT_EQ(e.TableName().size(), 255u);
    EXPECT_EQ(e.IndexName().size(), 255u);
    const std::string prefix = "KORVEL Engine Error # 9729 ";
    ASSERT_EQ(e.Message().substr(0, prefix.size()), prefix);
    const std::string text = e.Message().substr(prefix.size());
    EXPECT_EQ(text.size(), 254u);
    // The template has 34 characters before the name, so 220 letters of it fit: 34 + 220 = 254.
    // The closing quote and the table name are cut off.
    EXPECT_EQ(text, ("Duplicate key found in the index '" + longName).substr(0, 254));
}

TEST(EngineErrorTest, ExceptionCarriesTheRecordAndIsADatabaseError) {
    TDataEngine engine;
    try {
        engine.RaiseError(9732, "Pantry", "Items", "Price", "", "", 0, 0);
        FAIL();
    } catch (const platform::EDatabaseError& error) {
        // Caught by reference to the base class, so the object keeps its real type and the cast
        // can reach the names.
        const auto* engineError = dynamic_cast<const EKORVELEngineError*>(&error);
        ASSERT_NE(engineError, nullptr);
        EXPECT_EQ(engineError->DatabaseName(), "Pantry");
        EXPECT_EQ(engineError->TableName(), "Items");
        EXPECT_EQ(engineError->FieldName(), "Price");
        EXPECT_EQ(GetEngineErrorCode(error), 9732);
        // The code can be read from an exception pointer too; current_exception refers to this
        // error only while the handler runs.
        EXPECT_EQ(GetEngineErrorCode(std::current_exception()), 9732);
    }
    // The engine keeps its own record of the error, which stays readable after the exception has
    // been handled.
    const TLastErrorRecord last = engine.LastError();
    EXPECT_EQ(last.Code, 9732);
    EXPECT_EQ(last.FieldName, "Price");
}

// Errors without an engine code share one fallback. This includes a plain EDatabaseError, although
// it is the base of the engine's own error, and a thrown int, which is not a standard exception at
// all.
TEST(EngineErrorTest, ForeignExceptionsCountAsUnknownOSError) {
    EXPECT_EQ(GetEngineErrorCode(std::runtime_error("x")), kErrUnknownOSError);
    EXPECT_EQ(GetEngineErrorCode(platform::EConvertError("'abc' is not a valid date")), kErrUnknownOSError);
    EXPECT_EQ(GetEngineErrorCode(platform::EDatabaseError("x")), kErrUnknownOSError);
    EXPECT_EQ(GetEngineErrorCode(std::make_exception_ptr(42)), kErrUnknownOSError);
}

// Several system errors share one engine code: 5, 32, 65 and 183 all become 11013. Values without
// a mapping of their own become 11047, so 32 and its neighbour 33 end up with different codes.
TEST(EngineErrorTest, OSErrorMapping) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {2, 11010},   {3, 11010},  {4, 11012},  {5, 11013},  {32, 11013}, {65, 11013},
        {183, 11013}, {6, 11014},  {8, 11016},  {14, 11016}, {15, 11023}, {17, 11025},
        {0, 11047},   {31, 11047}, {33, 11047}, {80, 11047}, {112, 11047}};
    for (const auto& [osError, code] : cases) EXPECT_EQ(MapOSError(osError), code) << osError;
}

TEST(EngineErrorTest, PendingOSErrorGoesToTheNextRaiseOnly) {
    TDataEngine engine;
    platform::SetLastOSError(platform::kOSErrorSharingViolation);
    EXPECT_EQ(engine.CaptureOSError(), kErrAccessDenied);
    // LastOSError gives the mapped engine code, LastOSErrorCode the raw system number.
    EXPECT_EQ(LastOSError(), kErrAccessDenied);
    EXPECT_EQ(LastOSErrorCode(), 32u);
    const EKORVELEngineError first = Raise(engine, kErrAccessDenied, "", "trip.dat", "", "", "");
    EXPECT_EQ(first.OSError(), 32u);
    EXPECT_EQ(first.Message(),
              "KORVEL Engine Error # 11013 Access denied to table or backup file 'trip.dat'");
    // The first raise used up the pending error, so this one must report 0 even though nothing
    // reset it in between.
    const EKORVELEngineError second = Raise(engine, kErrTableInUse, "", "trip", "", "", "");
    EXPECT_EQ(second.OSError(), 0u);
    // Leaves no system error behind for tests that run later on this thread.
    platform::SetLastOSError(0);
}

// Eight threads raise 2000 errors each through one shared engine. If the record were filled in
// shared storage without protection, a thread could catch another's code or names.
TEST(EngineErrorTest, ConcurrentRaisesKeepTheirOwnCodesAndNames) {
    TDataEngine engine;
    const uint16_t codes[] = {9729, 9730, 9731, 9732, 10027, 10038, 12292, 13060};
    constexpr int kRaisesPerThread = 2000;
    // One counter per thread: separate int elements can be written at the same time without a
    // lock.
    std::vector<int> mismatches(std::size(codes), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(codes); ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before those objects
        // go away.
        threads.emplace_back([&, t] {
            const std::string table = "Table" + std::to_string(t);
            const std::string field = "Field" + std::to_string(t);
            for (int i = 0; i < kRaisesPerThread; ++i) {
                try {
                    // The loop counter is passed as the line number, so a record left over from
                    // the thread's own previous raise is noticed as well.
                    engine.RaiseError(codes[t], "", table, field, "", "", i, 0);
                } catch (const EKORVELEngineError& e) {
                    if (e.ErrorCode() != codes[t] || e.TableName() != table || e.FieldName() != field ||
                        e.Line() != i) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    // The counters may be read only after all threads have been joined.
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < std::size(codes); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace korvel
