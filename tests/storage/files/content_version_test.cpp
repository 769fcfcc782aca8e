// The content clock and its stamps: a stamp taken is shown until the next change and never after; a
// change nobody took a stamp before does not move the clock; no stamp of one clock, nor the default
// one, is shown by another.
#include "engine/storage/files/content_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace korvel {
namespace {

// Only a clock makes a stamp, and a stamp is no number: a keeper can neither forge one nor compare it
// with a count, and keeping one costs what keeping the number did.
static_assert(!std::is_constructible_v<TContentVersion, uint64_t>);
static_assert(!std::is_convertible_v<TContentVersion, uint64_t>);
static_assert(sizeof(TContentVersion) == sizeof(uint64_t));

TEST(ContentVersionTest, AStampTakenIsShownUntilTheNextChangeAndNeverAfter) {
    TContentClock clock;
    const TContentVersion first = clock.Take();
    EXPECT_TRUE(clock.Shows(first));
    EXPECT_EQ(clock.Take(), first) << "taking again changes nothing";
    clock.NoteChange();
    EXPECT_FALSE(clock.Shows(first));

    // Changes with no stamp taken between cost one move: the stamp after them is new all the same.
    const TContentVersion second = clock.Take();
    clock.NoteChange();
    const TContentVersion third = clock.Take();
    clock.NoteChange();
    clock.NoteChange();
    clock.NoteChange();
    const TContentVersion fourth = clock.Take();
    const std::vector<TContentVersion> taken{first, second, third, fourth};
    for (size_t i = 0; i < taken.size(); ++i) {
        for (size_t j = i + 1; j < taken.size(); ++j) EXPECT_NE(taken[i], taken[j]) << i << " " << j;
        EXPECT_EQ(clock.Shows(taken[i]), i + 1 == taken.size()) << i;
    }

    TContentClock other;
    for (const TContentVersion& stamp : taken) EXPECT_FALSE(other.Shows(stamp));
    EXPECT_FALSE(other.Shows(TContentVersion())) << "the default stamp is none";
    EXPECT_FALSE(clock.Shows(TContentVersion()));
    EXPECT_NE(other.Take(), TContentVersion()) << "a stamp taken is never none";
}

}  // namespace
}  // namespace korvel
