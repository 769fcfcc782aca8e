// File-name masks: letters match without regard to case, "*" and "?" stand
// for runs and single characters, and "*.*" takes every name.

#include "app/transfer/file_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace marketly {
namespace {

struct TMaskCase {
    std::string name;
    std::string mask;
    bool matches;
};

TEST(FileMaskTest, MatchesAsTheDialogsAndArchivesExpect) {
    const TMaskCase cases[] = {
        {"shop.dat", "*.dat", true},
        {"SHOP.DAT", "*.dat", true},
        {"shop.Dat", "*.DAT", true},
        {"shop.dat.bak", "*.dat", false},
        {"shop.idx", "*.dat", false},
        {"shop", "*.dat", false},
        {"dat", "*.dat", false},
        {".dat", "*.dat", true},
        {"korvel.lck", "*.lck", true},
        {"korvel.lck", "*.LCK", true},
        // "*.*" is every entry, a name without a dot too.
        {"README", "*.*", true},
        {".hidden", "*.*", true},
        {"a.b.c", "*.c", true},
        {"shop.dat", "shop.?at", true},
        {"shop.at", "shop.?at", false},
        {"x.dat", "*", true},
        {"", "*", true},
        {"", "*.dat", false},
        // A "*" that first takes too little has to give back.
        {"abcbcd", "a*bcd", true},
        {"abcbce", "a*bcd", false},
        {"épicerie.dat", "*.DAT", true},
        {"ÉPICERIE.DAT", "épicerie.dat", true},
        {"épicerie.dat", "epicerie.dat", false},
        {"20261210_2.zip", "2026????_*.ZIP", true},
    };
    for (const TMaskCase& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << "'" << c.name << "' against '" << c.mask << "'";
    }
}

TEST(FileMaskTest, AnyOfSeveralMasks) {
    const std::vector<std::string_view> tableMasks = {"*.dat", "*.idx", "*.blb"};
    EXPECT_TRUE(MatchesAnyMask("x.BLB", tableMasks));
    EXPECT_TRUE(MatchesAnyMask("x.idx", tableMasks));
    EXPECT_FALSE(MatchesAnyMask("x.jnl", tableMasks));
    EXPECT_FALSE(MatchesAnyMask("x.dat", {}));
}

}  // namespace
}  // namespace marketly
