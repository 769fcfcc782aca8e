// Changes by another process while this one reads, and a writer killed in
// the middle of its posts. The other process is the cursor helper, driven by
// commands: the test knows which of its changes are done, which one may be
// under way, and so which records a reader may meet at each moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/tools/child_process.h"
#include "tests/tools/churn_records.h"
#include "tests/tools/churn_table.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

int32_t IntOf(const TDataCursor& cursor, int32_t field, const uint8_t* record) {
    bool isNull = false;
    int32_t value = 0;
    cursor.Fields().GetTableField(field, record, isNull, &value);
    return isNull ? -1 : value;
}

std::string NameOf(const TDataCursor& cursor, const uint8_t* record) {
    bool isNull = false;
    char text[64] = {};
    cursor.Fields().GetTableField(2, record, isNull, text);
    return text;
}

class ConcurrentChangesTest : public TCursorFixture {
protected:
    void SetUp() override {
        for (const char* name : {"Strict", "Light"}) CreateTable(name, ChurnTable());
        ASSERT_EQ(writer_.Ask("open " + Folder().Path()), "ok");
    }

    // A cursor walks in every order while the writer churns the table; the
    // test reports the seed with whatever ends the walk.
    void WalkBesideTheWriter(uint32_t seed);

    TChildProcess writer_{CURSOR_HELPER};
};

// What the test knows of the writer's work. Op s (from 1) takes the table
// from state s - 1 to state s; every version of a record is live in the
// states [From, To).
class TChurnModel {
public:
    struct TLife {
        int32_t Version;
        int64_t From;
        int64_t To;
    };
    struct TLive {
        int32_t Version;
        int32_t Number;
        uint32_t Id;
    };

    // Plans the next op on the records live after every op issued so far.
    std::string PlanOp(std::mt19937& random, std::vector<int32_t>& toInsert) {
        const int64_t state = ++issued_;
        const uint32_t pick = random() % 4;
        if (!toInsert.empty() && (pick < 2 || planned_.size() < 20)) {
            const int32_t code = toInsert.back();
            toInsert.pop_back();
            planned_[code] = 0;
            lives_[code].push_back({0, state, kForever});
            pendingInserts_.push_back(code);
            return "+" + std::to_string(code) + ":0";
        }
        auto it = planned_.begin();
        std::advance(it, random() % planned_.size());
        const int32_t code = it->first;
        lives_[code].back().To = state;
        if (pick == 2 || toInsert.empty()) {
            const int32_t version = ++it->second;
            lives_[code].push_back({version, state, kForever});
            pendingModifies_.push_back({code, version});
            return "~" + std::to_string(code) + ":" + std::to_string(version);
        }
        planned_.erase(it);
        pendingDeletes_.push_back(code);
        return "-" + std::to_string(code);
    }

    // A delete of a live record, planned on its own.
    void PlanDelete(int32_t code) {
        const int64_t state = ++issued_;
        planned_.erase(code);
        lives_[code].back().To = state;
        pendingDeletes_.push_back(code);
    }

    // The writer answered every op issued: "ok" and a number:id per insert.
    void Acknowledge(const std::string& answer) {
        ASSERT_EQ(answer.substr(0, 2), "ok") << answer;
        std::istringstream in(answer.substr(2));
        for (int32_t code : pendingInserts_) {
            int32_t number = 0;
            uint32_t id = 0;
            char colon = 0;
            ASSERT_TRUE(in >> number >> colon >> id) << answer;
            live_[code] = {0, number, id};
        }
        for (const auto& [code, version] : pendingModifies_) {
            if (live_.count(code) != 0) live_[code].Version = version;
        }
        for (int32_t code : pendingDeletes_) live_.erase(code);
        pendingInserts_.clear();
        pendingModifies_.clear();
        pendingDeletes_.clear();
        done_ = issued_;
    }

    // The versions of the code and the states they were live in.
    const std::vector<TLife>* Lives(int32_t code) const {
        auto it = lives_.find(code);
        return it == lives_.end() ? nullptr : &it->second;
    }
    const std::map<int32_t, TLive>& Live() const { return live_; }
    int64_t Done() const { return done_; }
    int64_t Issued() const { return issued_; }

private:
    std::map<int32_t, int32_t> planned_;
    std::map<int32_t, std::vector<TLife>> lives_;
    std::map<int32_t, TLive> live_;
    std::vector<int32_t> pendingInserts_;
    std::vector<std::pair<int32_t, int32_t>> pendingModifies_;
    std::vector<int32_t> pendingDeletes_;
    int64_t issued_ = 0;
    int64_t done_ = 0;
};

// A cursor walking the table by every index and in record order, again and
// again, checking each record it returns against the model.
class TWalker {
public:
    TWalker(TDataCursor& cursor, const TChurnModel& model, bool strict)
        : cursor_(cursor), model_(model), strict_(strict), record_(cursor.CreateRecordBuffer()) {
        key_.assign(kMaxKeyLength, 0);
        lastKey_.assign(kMaxKeyLength, 0);
        cursor_.Navigation().SwitchIndex(kOrders[0]);
        cursor_.Navigation().GotoFirst();
    }

    void Step() {
        const uint16_t code = cursor_.Navigation().GetNextRecord(record_.data());
        if (code == kErrEndOfTable) {
            order_ = (order_ + 1) % 4;
            ++passes_;
            // Each pass starts as a statement does: with light detection that
            // is when a cursor whose cache reads nothing more from disk (the
            // empty table it opened on) sees the writer's records at all.
            if (!strict_) cursor_.ChangeDetection().RefreshCursor();
            cursor_.Navigation().SwitchIndex(kOrders[order_]);
            cursor_.Navigation().GotoFirst();
            hasLast_ = false;
            return;
        }
        ASSERT_EQ(code, 0u);
        CheckRecord(record_.data());
        if (kOrders[order_] == kRecordOrder) {
            if (hasLast_) {
                EXPECT_GT(cursor_.GetCurrentPhysicalRecord(), lastNumber_) << Where();
            }
            lastNumber_ = cursor_.GetCurrentPhysicalRecord();
        } else {
            cursor_.BuildKey(record_.data(), key_.data());
            if (hasLast_) {
                EXPECT_LT(cursor_.CompareKeys(lastKey_.data(), key_.data(), cursor_.GetKeyLength()), 0)
                    << "a forward walk went back " << Where();
            }
            lastKey_ = key_;
        }
        hasLast_ = true;
    }

    // The record is whole, one of the versions the writer made, and live in
    // a state the cursor may see now: not before a state it has already
    // seen, not after the last op issued, and in strict mode not before the
    // last op the writer finished.
    void CheckRecord(const uint8_t* record) {
        ASSERT_NE(TDataCursor::GetRecordBufferStatus(record), 1) << Where();
        const int32_t code = IntOf(cursor_, 1, record);
        const int32_t version = IntOf(cursor_, 4, record);
        ASSERT_EQ(NameOf(cursor_, record), ChurnName(code, version)) << "a torn record " << Where();
        ASSERT_EQ(IntOf(cursor_, 3, record), ChurnQty(code, version)) << "a torn record " << Where();
        const auto* lives = model_.Lives(code);
        ASSERT_NE(lives, nullptr) << "code " << code << " was never written " << Where();
        auto life = std::find_if(lives->begin(), lives->end(),
                                 [&](const TChurnModel::TLife& l) { return l.Version == version; });
        ASSERT_NE(life, lives->end()) << "code " << code << " version " << version << " " << Where();
        int64_t low = std::max(seen_, life->From);
        if (strict_) low = std::max(low, model_.Done());
        const int64_t high = std::min(life->To - 1, model_.Issued());
        ASSERT_LE(low, high) << "code " << code << " version " << version << " was live in states ["
                             << life->From << ", " << life->To << "), the reader had seen state " << seen_
                             << ", the writer had done " << model_.Done() << " of " << model_.Issued()
                             << " ops " << Where();
        seen_ = low;
        auto live = model_.Live().find(code);
        if (live != model_.Live().end()) {
            EXPECT_EQ(TDataCursor::GetRecordBufferID(record), live->second.Id) << Where();
        }
    }

    // The writer deleted the record the cursor stands on: its next operation
    // puts it on the record with the next key among those the model holds
    // live. With no key after the deleted one the seek stays on the last key
    // before it, with the end-of-table flag on; a key inserted after that one
    // later clears the flag on the next refresh, so the walk goes on from the
    // key before, not from the deleted one. In record order it goes to the
    // next live number, and when there is none to the last live number
    // before it, as a record number is always settled on the nearest
    // visible record. Strict mode, no op in flight.
    void CheckLandsOnNextKey(int32_t deletedCode, const std::vector<uint8_t>& deletedKey,
                             int32_t deletedNumber) {
        const int32_t index = kOrders[order_];
        int32_t expected = -1;
        std::vector<uint8_t> best, before, image = cursor_.CreateRecordBuffer(), key(kMaxKeyLength, 0);
        int32_t bestNumber = std::numeric_limits<int32_t>::max();
        int32_t lastBefore = -1, lastBeforeNumber = 0;
        for (const auto& [code, live] : model_.Live()) {
            if (index == kRecordOrder) {
                if (live.Number > deletedNumber && live.Number < bestNumber) {
                    bestNumber = live.Number;
                    expected = code;
                } else if (live.Number < deletedNumber && live.Number > lastBeforeNumber) {
                    lastBeforeNumber = live.Number;
                    lastBefore = code;
                }
                continue;
            }
            cursor_.ClearRecordBuffer(image.data());
            const std::string name = ChurnName(code, live.Version);
            const int32_t qty = ChurnQty(code, live.Version);
            cursor_.Fields().PutTableField(1, image.data(), false, &code);
            cursor_.Fields().PutTableField(2, image.data(), false, name.c_str());
            cursor_.Fields().PutTableField(3, image.data(), false, &qty);
            TDataCursor::SetRecordBufferID(image.data(), live.Id);
            cursor_.BuildKey(image.data(), key.data());
            const uint32_t length = cursor_.GetKeyLength();
            const int order = cursor_.CompareKeys(key.data(), deletedKey.data(), length);
            if (order > 0 && (best.empty() || cursor_.CompareKeys(key.data(), best.data(), length) < 0)) {
                best = key;
                expected = code;
            } else if (order < 0 &&
                       (before.empty() || cursor_.CompareKeys(key.data(), before.data(), length) > 0)) {
                before = key;
                lastBefore = code;
            }
        }
        const bool pastTheEnd = index != kRecordOrder && expected < 0;
        if (expected < 0) expected = lastBefore;
        const uint16_t code = cursor_.Navigation().GetCurrentRecord(record_.data(), false);
        const uint8_t* landed = cursor_.GetCurrentRecordData();
        if (expected < 0) {
            EXPECT_NE(code, 0u) << "deleted " << deletedCode << " was the only one, yet the cursor stands on "
                                << IntOf(cursor_, 1, record_.data()) << " " << Where();
            hasLast_ = false;
            return;
        }
        ASSERT_EQ(code, pastTheEnd ? uint16_t{kErrEndOfTable} : uint16_t{0})
            << "after deleting " << deletedCode << " " << Where();
        EXPECT_EQ(IntOf(cursor_, 1, landed), expected) << "after deleting " << deletedCode << " " << Where();
        CheckRecord(landed);
        // The walk goes on from here: past the record it landed on, which in
        // record order, and in an index past the end, lies before the deleted
        // one.
        if (pastTheEnd) {
            cursor_.BuildKey(landed, lastKey_.data());
        } else {
            lastKey_ = deletedKey;
        }
        lastNumber_ = cursor_.GetCurrentPhysicalRecord();
    }

    // The record the cursor stands on, when it stands on one: code, key, number.
    bool Current(int32_t& code, std::vector<uint8_t>& key, int32_t& number) {
        if (!hasLast_ || cursor_.AtBeginning() || cursor_.AtEnd()) return false;
        code = IntOf(cursor_, 1, cursor_.GetCurrentRecordData());
        key.assign(kMaxKeyLength, 0);
        if (kOrders[order_] != kRecordOrder) cursor_.BuildKey(cursor_.GetCurrentRecordData(), key.data());
        number = cursor_.GetCurrentPhysicalRecord();
        return true;
    }

    int32_t Passes() const { return passes_; }

private:
    std::string Where() const {
        return "(order " + std::to_string(kOrders[order_]) + ", pass " + std::to_string(passes_) + ")";
    }

    static constexpr int32_t kOrders[4] = {0, 1, 2, kRecordOrder};
    TDataCursor& cursor_;
    const TChurnModel& model_;
    const bool strict_;
    std::vector<uint8_t> record_, key_, lastKey_;
    int32_t lastNumber_ = 0;
    bool hasLast_ = false;
    int32_t order_ = 0;
    int32_t passes_ = 0;
    int64_t seen_ = 0;
};

TEST_F(ConcurrentChangesTest, AWalkerBesideAWriterMeetsOnlyLiveRecordsInEveryOrder) {
    const uint32_t seed = TestSeed();
    // Printed first, so that even a run stopped from outside (a crash, a
    // time limit) shows the seed that replays it.
    std::cout << "KORVEL_TEST_SEED=" << seed << std::endl;
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    // An engine error out of a cursor or the writer's pipe would leave the
    // test body past the trace: it is reported inside it.
    try {
        WalkBesideTheWriter(seed);
    } catch (const EKORVELEngineError& error) {
        FAIL() << "engine error " << error.ErrorCode() << ": " << error.what();
    } catch (const std::exception& error) {
        FAIL() << "exception: " << error.what();
    }
}

void ConcurrentChangesTest::WalkBesideTheWriter(uint32_t seed) {
    constexpr int32_t kBatch = 24;
    constexpr int32_t kStepsPerBatch = 40;
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "light");
        const std::string table = strict ? "Strict" : "Light";
        Session().SetStrictChangeDetection(strict);
        std::mt19937 random(seed + (strict ? 0 : 1));
        // The light walk reads from disk at every miss and refresh: half the
        // records keep the two walks within the test's time.
        const int32_t records = Scaled(strict ? 2000 : 1000);
        std::vector<int32_t> toInsert(records);
        for (int32_t i = 0; i < records; ++i) toInsert[i] = i + 1;
        std::shuffle(toInsert.begin(), toInsert.end(), random);

        TChurnModel model;
        TDataCursor& cursor = OpenCursor(table);
        TWalker walker(cursor, model, strict);
        for (int32_t batch = 0; !toInsert.empty(); ++batch) {
            std::string command = "churn " + table;
            for (int32_t op = 0; op < kBatch && !toInsert.empty(); ++op)
                command += " " + model.PlanOp(random, toInsert);
            // The walker walks while the writer works through the batch.
            writer_.Send(command);
            for (int32_t step = 0; step < kStepsPerBatch; ++step) {
                walker.Step();
                if (HasFatalFailure()) return;
            }
            model.Acknowledge(writer_.Receive());
            if (HasFatalFailure()) return;
            // Now and then the writer deletes the walker's record while
            // nothing else is under way.
            int32_t code = 0, number = 0;
            std::vector<uint8_t> key;
            if (strict && batch % 4 == 3 && walker.Current(code, key, number) &&
                model.Live().count(code) != 0) {
                model.PlanDelete(code);
                model.Acknowledge(writer_.Ask("churn " + table + " -" + std::to_string(code)));
                walker.CheckLandsOnNextKey(code, key, number);
                if (HasFatalFailure()) return;
            }
        }
        EXPECT_GE(walker.Passes(), 4) << "the walker went through every order";

        // Afterwards the walker counts what the file holds, in every order.
        cursor.ChangeDetection().RefreshCursor();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        const auto live = static_cast<int32_t>(model.Live().size());
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), live);
        for (int32_t index : {0, 1, 2, kRecordOrder}) {
            SCOPED_TRACE(index);
            cursor.Navigation().SwitchIndex(index);
            cursor.Navigation().GotoFirst();
            std::map<int32_t, int32_t> met;
            while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
                met[IntOf(cursor, 1, record.data())] = IntOf(cursor, 4, record.data());
            }
            std::map<int32_t, int32_t> expected;
            for (const auto& [code, l] : model.Live()) expected[code] = l.Version;
            EXPECT_TRUE(met == expected) << "met " << met.size() << " records of " << expected.size();
            if (index != kRecordOrder) {
                EXPECT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, live));
            }
        }
    }
}

// In record order a cursor whose record another process deletes settles on
// the next live record number, and on the last one before it when none
// follows; with no live record left it stands on none.
TEST_F(ConcurrentChangesTest, InRecordOrderACursorWhoseRecordIsDeletedSettlesOnTheNearestLiveNumber) {
    Session().SetStrictChangeDetection(true);
    const struct {
        std::vector<int32_t> codes;  // inserted in this order, taking the numbers in this order
        int32_t standOn;             // the code the cursor stands on, which the writer deletes
        int32_t landsOn;             // the code it stands on then, -1 for none
    } cases[] = {
        {{1, 2, 3}, 2, 3},
        {{1, 2, 3}, 3, 2},
        {{1}, 1, -1},
    };
    int32_t caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("stands on " + std::to_string(c.standOn) + " of " + std::to_string(c.codes.size()));
        // A table of its own: its records take the numbers in insert order.
        const std::string table = "Order" + std::to_string(++caseNumber);
        CreateTable(table, ChurnTable());
        std::string inserts = "churn " + table;
        for (const int32_t code : c.codes) inserts += " +" + std::to_string(code) + ":0";
        ASSERT_EQ(writer_.Ask(inserts).substr(0, 2), "ok");
        TDataCursor& cursor = OpenCursor(table);
        cursor.Navigation().SwitchIndex(kRecordOrder);
        cursor.Navigation().GotoFirst();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        do {
            ASSERT_EQ(cursor.Navigation().GetNextRecord(record.data()), 0u);
        } while (IntOf(cursor, 1, record.data()) != c.standOn);

        ASSERT_EQ(writer_.Ask("churn " + table + " -" + std::to_string(c.standOn)), "ok");
        const uint16_t code = cursor.Navigation().GetCurrentRecord(record.data(), false);
        if (c.landsOn < 0) {
            EXPECT_NE(code, 0u);
        } else {
            ASSERT_EQ(code, 0u);
            EXPECT_EQ(IntOf(cursor, 1, record.data()), c.landsOn);
        }
    }
}

// The writer deletes the last key of the walker's order while nothing else
// is under way, and its next batch inserts a key before or after the deleted
// one ahead of the walker's next step: the cursor stood past the end on the
// key before the deleted one, so the walk goes on from there and meets the
// inserted record in order; with nothing inserted it ends.
TEST_F(ConcurrentChangesTest, AWalkerWhoseLastKeyIsDeletedGoesOnFromTheKeyBeforeIt) {
    Session().SetStrictChangeDetection(true);
    const struct {
        int32_t inserted;  // the code the writer inserts after the delete, 0 for none
    } cases[] = {{25}, {40}, {0}};
    int32_t caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("inserted " + std::to_string(c.inserted));
        const std::string table = "Last" + std::to_string(++caseNumber);
        CreateTable(table, ChurnTable());
        std::mt19937 random(caseNumber);
        TChurnModel model;
        std::vector<int32_t> toInsert = {30, 20, 10};
        std::string command = "churn " + table;
        while (!toInsert.empty()) command += " " + model.PlanOp(random, toInsert);
        model.Acknowledge(writer_.Ask(command));
        TDataCursor& cursor = OpenCursor(table);
        TWalker walker(cursor, model, true);
        for (int32_t step = 0; step < 3; ++step) walker.Step();
        int32_t code = 0, number = 0;
        std::vector<uint8_t> key;
        ASSERT_TRUE(walker.Current(code, key, number));
        ASSERT_EQ(code, 30);
        model.PlanDelete(code);
        model.Acknowledge(writer_.Ask("churn " + table + " -30"));
        walker.CheckLandsOnNextKey(code, key, number);
        if (HasFatalFailure()) return;
        if (c.inserted != 0) {
            toInsert = {c.inserted};
            model.Acknowledge(writer_.Ask("churn " + table + " " + model.PlanOp(random, toInsert)));
        }
        walker.Step();
        if (HasFatalFailure()) return;
        if (c.inserted != 0) {
            EXPECT_EQ(IntOf(cursor, 1, cursor.GetCurrentRecordData()), c.inserted);
        } else {
            EXPECT_EQ(walker.Passes(), 1) << "the walk ended";
        }
    }
}

// Light change detection: the cursor steps along a leaf it holds cached to a
// record the cache does not hold; the read of that record finds that the
// writer changed the table since, and drops the cache. The step goes on from
// the key it reached, sought again in the index as it is now, whatever the
// record number it had holds by then. The table is larger than the record
// cache, so that the record of code 20, written last, is not read with the
// first ones.
TEST_F(ConcurrentChangesTest, InLightModeAStepWhoseRecordChangedOnDiskGoesOnFromItsKey) {
    Session().SetStrictChangeDetection(false);
    const struct {
        const char* ops;  // the writer's change between the two reads
        int32_t next;     // the code the step after 10 reads
    } cases[] = {
        {"-20 +5:0", 1000},  // 20 deleted, its record slot taken by 5
        {"-20", 1000},       // 20 deleted
        {"~1599:1", 20},     // another record changed
    };
    int32_t caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ops);
        const std::string table = "Cached" + std::to_string(++caseNumber);
        CreateTable(table, ChurnTable());
        std::string inserts = "churn " + table + " +10:0";
        for (int32_t code = 1000; code < 1600; ++code) inserts += " +" + std::to_string(code) + ":0";
        ASSERT_EQ(writer_.Ask(inserts + " +20:0").substr(0, 2), "ok");
        TDataCursor& cursor = OpenCursor(table);
        cursor.Navigation().SwitchIndex(0);
        cursor.Navigation().GotoFirst();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        ASSERT_EQ(cursor.Navigation().GetNextRecord(record.data()), 0u);
        ASSERT_EQ(IntOf(cursor, 1, record.data()), 10);
        ASSERT_EQ(writer_.Ask("churn " + table + " " + c.ops).substr(0, 2), "ok");
        ASSERT_EQ(cursor.Navigation().GetNextRecord(record.data()), 0u);
        EXPECT_EQ(IntOf(cursor, 1, record.data()), c.next);
    }
}

// A writer that posts records, each flushed before it answers, is killed at
// random moments: every record it answered for is in the table and found
// through its key, and the table's checks pass.
TEST_F(ConcurrentChangesTest, AWriterKilledWhilePostingLosesNothingItReported) {
    std::mt19937 random(TestSeed());
    std::set<int32_t> posted;
    int32_t next = 1;
    const int kills = Scaled(20);
    // Open through every kill: its refresh finds what a killed writer left
    // part-way and puts the table back before reading.
    TDataCursor& watcher = OpenCursor("Strict");
    int leftPartWay = 0;
    for (int kill = 0; kill < kills; ++kill) {
        TChildProcess poster(CURSOR_HELPER);
        ASSERT_EQ(poster.Ask("open " + Folder().Path()), "ok");
        // Answers come after each record's flush; the process dies after a
        // random number of them, while its next post is under way.
        const int32_t wanted = 1 + static_cast<int32_t>(random() % 6);
        poster.Send("postflush Strict " + std::to_string(next) + " 1000");
        for (int32_t i = 0; i < wanted; ++i) {
            const std::string answer = poster.Receive();
            ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
            posted.insert(std::stoi(answer.substr(3)));
        }
        poster.Kill();
        next += 1000;
        const std::string journal = Folder() / "Strict.jnl";
        auto pending = [&] {
            return std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0;
        };
        if (pending()) ++leftPartWay;
        watcher.ChangeDetection().RefreshCursor();
        EXPECT_EQ(static_cast<int32_t>(WalkForward(watcher).size()), watcher.Table()->GetRecordCount());
        EXPECT_FALSE(pending()) << "after kill " << kill;

        // The table as the killed process left it.
        TDataCursor& reader = OpenCursor("Strict");
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        std::vector<uint8_t> record = reader.CreateRecordBuffer();
        for (const int32_t code : posted) {
            reader.Fields().PutTableField(1, record.data(), false, &code);
            reader.BuildKey(record.data(), key.data());
            ASSERT_TRUE(reader.Tree().KeyExists(key.data())) << "record " << code << " after kill " << kill;
        }
        // Every record the table counts is reached in record order, and every
        // index holds exactly one key per record: the post the kill stopped
        // is either whole or gone.
        const int32_t live = reader.Table()->GetRecordCount();
        ASSERT_GE(live, static_cast<int32_t>(posted.size()));
        for (int32_t index = 0; index <= reader.Navigation().GetIndexCount(); ++index) {
            reader.SelectIndexNumber(index);
            EXPECT_TRUE(reader.Tree().VerifySubtree(reader.Pages().GetRootPage(), nullptr, live))
                << "index " << index << " after kill " << kill;
        }
        reader.Navigation().SwitchIndex(kRecordOrder);
        EXPECT_EQ(static_cast<int32_t>(WalkForward(reader).size()), live);
        reader.CloseCursor(false);
        // Records the dead process wrote but did not report count as posted now.
        TDataCursor& census = OpenCursor("Strict");
        census.Navigation().SwitchIndex(0);
        census.Navigation().GotoFirst();
        std::vector<uint8_t> seen = census.CreateRecordBuffer();
        while (census.Navigation().GetNextRecord(seen.data()) == 0)
            posted.insert(IntOf(census, 1, seen.data()));
        census.CloseCursor(false);
    }
    std::cout << leftPartWay << " of " << kills << " kills stopped a flush part-way\n";
}

}  // namespace
