/*
 * Walks one memory stream through writing, seeking, reading and resizing, then copies it into
 * another; each step starts from the position the one before it left.
 */
#include "platform/data/stream.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

TEST(MemoryStreamTest, ReadsWritesSeeksAndCopies) {
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Seek(-2, soEnd), 4);
    char two[2];
    stream.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "ef");
    // At the end Read returns 0, while ReadBuffer insists on the full count and throws.
    EXPECT_EQ(stream.Read(two, 2), 0u);
    EXPECT_THROW(stream.ReadBuffer(two, 1), Exception);
    stream.SetPosition(8);  // past the end: writing fills the gap with zeros
    stream.WriteBuffer("z", 1);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'z'}));
    EXPECT_THROW(stream.Seek(-1, soBeginning), Exception);
    stream.SetSize(3);
    EXPECT_EQ(stream.Position(), 3);

    TMemoryStream copy;
    // A count of 0 copies the whole source from its start, although its position is at the end.
    EXPECT_EQ(copy.CopyFrom(stream, 0), 3);
    EXPECT_EQ(copy.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace platform
