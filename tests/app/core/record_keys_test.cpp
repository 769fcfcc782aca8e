#include "app/core/record_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace marketly {
namespace {

bool IsValidKey(const std::string& key) {
    return key.size() == 8 && key.find_first_not_of(kKeyAlphabet) == std::string::npos;
}

TEST(RecordKeysTest, EncodeBase62) {
    struct Case {
        int64_t value;
        int n;
        const char* digits;
    };
    const Case cases[] = {
        {3844, 2, "00"},        {61, 2, "0z"},           {62, 2, "10"}, {62 * 62 * 62 - 1, 3, "zzz"},
        {238328 + 5, 3, "005"}, {476656 + 63, 3, "011"}, {0, 3, "000"}, {228922, 3, "xYI"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeBase62(c.value, c.n), c.digits) << c.value;
}

TEST(RecordKeysTest, TimeStampLayoutAndCounter) {
    TKeyClockReading now{2026, 12, 13, 10, 7, 30, 456};
    TRecordKeyGenerator generator([&] { return now; });
    // Hours since 1 November 2000, minute and second, then 45 hundredths x 1922
    // plus the counter, which starts at 10 x 60 + 7.
    EXPECT_EQ(generator.NewRecordID(), "xYI7GMen");
    EXPECT_EQ(generator.Counter(), 607);
    const std::string second = generator.NewRecordID();
    EXPECT_EQ(generator.Counter(), 608);
    EXPECT_EQ(second, "xYI7GMeo");  // only the last digit moves
    now.second = 31;
    now.millisecond = 0;
    EXPECT_EQ(generator.NewRecordID().substr(0, 5), "xYI7H");
}

TEST(RecordKeysTest, KeysStayDistinctWhereTheTimeStampRepeats) {
    // Every key in the same hundredth of a second: the counter wraps after
    // 3,844 draws and the time stamp alone would repeat.
    TRecordKeyGenerator generator([] { return TKeyClockReading{2026, 12, 13, 23, 59, 59, 999}; });
    std::set<std::string> keys;
    for (int i = 0; i < 100000; ++i) {
        const std::string key = generator.NewRecordID();
        ASSERT_TRUE(IsValidKey(key)) << key;
        ASSERT_TRUE(keys.insert(key).second) << "repeated " << key << " at draw " << i;
    }
}

TEST(RecordKeysTest, ClockWrapsGiveValidDistinctKeys) {
    // 9 January 2028 08:00 wraps the hour count back to November 2000; from
    // 18 March 2055 16:00 one subtraction is not enough.
    TKeyClockReading now{2000, 11, 1, 0, 0, 0, 0};
    TRecordKeyGenerator generator([&] { return now; });
    std::set<std::string> keys;
    const TKeyClockReading moments[] = {{2000, 11, 1, 0, 0, 0, 0},
                                        {2028, 1, 9, 8, 0, 0, 0},
                                        {2055, 3, 18, 16, 0, 0, 0},
                                        {2099, 12, 31, 23, 59, 59, 990}};
    for (const TKeyClockReading& moment : moments) {
        now = moment;
        for (int i = 0; i < 3; ++i) {
            const std::string key = generator.NewRecordID();
            EXPECT_TRUE(IsValidKey(key)) << key;
            EXPECT_TRUE(keys.insert(key).second) << key;
        }
    }
}

TEST(RecordKeysTest, KeysATableHoldsAreSkipped) {
    TRecordKeyGenerator generator([] { return TKeyClockReading{2000, 11, 1, 0, 0, 0, 0}; });
    const std::set<std::string> stored = {"00000000", "00000001", "00000003"};
    auto taken = [&](const std::string& key) { return stored.count(key) != 0; };
    EXPECT_EQ(generator.NewRecordID(taken), "00000002");
    EXPECT_EQ(generator.NewRecordID(taken), "00000004");
}

}  // namespace
}  // namespace marketly
