/*
 * Builds expression nodes by hand, without a parser or engine, and checks how they hold values,
 * own their children and compare. A node's value lives in a resizable buffer, and copying,
 * comparing and passing arguments to custom functions all read from it, so the sizing and
 * zero-fill rules tested first carry the later tests. Children are held through unique_ptr: they
 * move between nodes and are not shared.
 */
#include "engine/expr/expression_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {
namespace {

// The caller receives ownership and usually moves the node straight into a parent.
std::unique_ptr<TExpToken> Column(const std::string& name) {
    auto node = std::make_unique<TExpToken>();
    node->TokenClass = kTokenColumn;
    node->ColumnName = name;
    node->Text = name;
    return node;
}

// Text stays empty here; the value goes into the buffer through SetStringValue.
std::unique_ptr<TExpToken> StringConstant(const std::string& text) {
    auto node = std::make_unique<TExpToken>();
    node->TokenClass = kTokenConstant;
    node->Type = kFieldTypeString;
    node->SetStringValue(text);
    return node;
}

TEST(ExpTokenTest, NewNodeIsEmptyWithAZeroedStandardBuffer) {
    TExpToken node;
    EXPECT_EQ(node.TokenClass, kTokenNone);
    EXPECT_EQ(node.Type, 0);
    EXPECT_EQ(node.Size, 0);
    // ASSERT rather than EXPECT, because the next check reads 1024 bytes and would run past a
    // smaller buffer.
    ASSERT_EQ(node.BufferSize(), 1024);
    EXPECT_TRUE(std::all_of(node.Value(), node.Value() + 1024, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(node.ArgumentCount(), 0);
}

TEST(ExpTokenTest, BufferFollowsTheSizingRules) {
    struct Case {
        int32_t first, second, expectedBuffer;
    };
    // Each row sets two sizes in turn on a new node. 2000 then 10 fits the standard size again and
    // gives 1024; 2000 then 1500 is still above it, so the 2000 bytes are kept. After 0 has freed
    // the buffer, a small size brings back the full 1024.
    const Case cases[] = {
        {2000, 10, 1024},                // back to the standard buffer
        {2000, 1500, 2000},              // above the standard size it never shrinks
        {2000, 3000, 3000}, {10, 0, 0},  // 0 frees
        {0, 5, 1024},
    };
    for (const Case& c : cases) {
        TExpToken node;
        node.SetValueSize(c.first);
        node.SetValueSize(c.second);
        EXPECT_EQ(node.BufferSize(), c.expectedBuffer) << c.first << " then " << c.second;
        // Size is the requested length, not the capacity: 5 in a buffer of 1024 stays 5.
        EXPECT_EQ(node.Size, c.second);
    }
}

TEST(ExpTokenTest, GrownBytesAreZeroAndKeptBytesStay) {
    TExpToken node;
    // Index 1023 is the last byte of the standard buffer and 1024 the first added one, so both
    // sides of the boundary are checked.
    node.Value()[1023] = 0x5A;
    node.SetBufferSize(4096);
    EXPECT_EQ(node.Value()[1023], 0x5A);
    EXPECT_TRUE(std::all_of(node.Value() + 1024, node.Value() + 4096, [](uint8_t b) { return b == 0; }));
}

TEST(ExpTokenTest, NegativeBufferSizeIsRefused) {
    TExpToken node;
    // The refusal comes before any change, so the node keeps its buffer.
    EXPECT_THROW(node.SetValueSize(-1), std::invalid_argument);
    EXPECT_EQ(node.BufferSize(), 1024);
}

TEST(ExpTokenTest, ArgumentsGrowWithNullEntriesAndAreOwned) {
    TExpToken node;
    node.AddArgument(Column("a"));
    node.AddArgument(Column("b"));
    // An index outside the list gives null in both directions instead of throwing.
    EXPECT_EQ(node.GetArgument(5), nullptr);
    EXPECT_EQ(node.GetArgument(-1), nullptr);
    // Setting index 3 on two arguments extends the list to four and leaves index 2 null, so code
    // that walks the arguments has to expect null entries.
    node.SetArgument(3, Column("d"));
    ASSERT_EQ(node.ArgumentCount(), 4);
    EXPECT_EQ(node.GetArgument(2), nullptr);
    EXPECT_EQ(node.GetArgument(3)->ColumnName, "d");
    node.SetArgument(0, Column("z"));  // the replaced entry is freed (LeakSanitizer watches)
    EXPECT_EQ(node.GetArgument(0)->ColumnName, "z");
}

TEST(ExpTokenTest, AnUntouchedBufferReadsAsTheZeroedStandardBufferEverywhere) {
    auto allZero = [](const TExpToken& node, int32_t count) {
        return std::all_of(node.Value(), node.Value() + count, [](uint8_t b) { return b == 0; });
    };
    // Copied onto a node that holds bytes: the copy reads the standard size of zeros.
    TExpToken holder;
    // Puts non-zero bytes in the target first, so leftovers would show if the copy skipped a
    // source that was never written.
    holder.SetStringValue("xyz");
    const TExpToken untouched;
    holder.AssignValue(untouched);
    ASSERT_EQ(holder.BufferSize(), kStandardValueBufferSize);
    EXPECT_TRUE(allZero(holder, kStandardValueBufferSize));

    // Compared as a constant's value with zero bytes written, either way round.
    TExpToken zeros;
    zeros.TokenClass = kTokenConstant;
    zeros.Type = kFieldTypeInteger;
    zeros.Size = 4;
    TExpToken written;
    written.TokenClass = kTokenConstant;
    written.Type = kFieldTypeInteger;
    written.Size = 4;
    std::fill(written.Value(), written.Value() + 4, uint8_t{0});
    EXPECT_TRUE(zeros.SameAs(written));
    EXPECT_TRUE(written.SameAs(zeros));
    // Byte 3 is the last one within Size 4; a comparison that stopped early would miss it.
    written.Value()[3] = 1;
    EXPECT_FALSE(zeros.SameAs(written));
    EXPECT_FALSE(written.SameAs(zeros));

    // Handed to a custom function, and grown past the standard size.
    uint8_t stored[4] = {9, 9, 9, 9};
    // The array is prefilled with 9, so zeros afterwards prove that the call wrote them.
    zeros.StoreArgumentValue(stored);
    EXPECT_TRUE(std::all_of(std::begin(stored), std::end(stored), [](uint8_t b) { return b == 0; }));
    TExpToken grown;
    grown.SetBufferSize(3000);
    ASSERT_EQ(grown.BufferSize(), 3000);
    EXPECT_TRUE(allZero(grown, 3000));
}

TEST(ExpTokenTest, AssignTokenCopiesAttributesButNeverSharesChildren) {
    TExpToken source;
    source.Text = "=";
    source.TokenClass = kTokenBinary;
    source.Code = kOpEqual;
    source.Type = kFieldTypeBoolean;
    source.Size = 2;
    source.Line = 4;
    source.Column = 9;
    source.Value()[0] = 1;
    source.SetFirstOperand(Column("a"));
    source.AddArgument(Column("x"));

    TExpToken copy;
    // Copies the attributes and value bytes but leaves operands and arguments empty, since each
    // child has a single owner.
    copy.AssignToken(source);
    EXPECT_EQ(copy.Text, "=");
    EXPECT_EQ(copy.Code, kOpEqual);
    EXPECT_EQ(copy.Value()[0], 1);
    EXPECT_EQ(copy.Line, 0);  // positions are not copied
    EXPECT_EQ(copy.Column, 0);
    EXPECT_EQ(copy.FirstOperand(), nullptr);
    EXPECT_EQ(copy.ArgumentCount(), 0);

    // Hands the children over and leaves the source without any. A full takeover of a node
    // therefore needs AssignToken and then this call.
    copy.MoveChildrenFrom(source);
    EXPECT_EQ(copy.FirstOperand()->ColumnName, "a");
    EXPECT_EQ(copy.GetArgument(0)->ColumnName, "x");
    EXPECT_EQ(source.FirstOperand(), nullptr);
    EXPECT_EQ(source.ArgumentCount(), 0);
}

TEST(ExpTokenTest, SameAsComparesNamesWithoutCaseAndConstantsByValue) {
    EXPECT_TRUE(Column("Name")->SameAs(*Column("NAME")));
    EXPECT_FALSE(Column("Name")->SameAs(*Column("Named")));
    EXPECT_FALSE(StringConstant("abc")->SameAs(*StringConstant("ABC")));
    EXPECT_TRUE(StringConstant("abc")->SameAs(*StringConstant("abc")));
    // The bytes are equal and only the null flag differs, which is enough to make the constants
    // unequal.
    auto nullString = StringConstant("abc");
    nullString->IsNull = true;
    EXPECT_FALSE(nullString->SameAs(*StringConstant("abc")));
    auto other = StringConstant("abc");
    other->Text = "'abc'";  // texts do not take part
    other->Line = 7;
    EXPECT_TRUE(other->SameAs(*StringConstant("abc")));
}

TEST(ExpTokenTest, LongValuesTravelToCustomFunctionsByReference) {
    // 600 characters are too long to pass inline, while the 512 below still are, with a
    // terminating zero as byte 513.
    auto longText = StringConstant(std::string(600, 'x'));
    EXPECT_EQ(longText->ArgumentType(), kFieldTypeBlob);
    EXPECT_EQ(longText->ArgumentSubType(), kSubtypeMemo);
    ASSERT_EQ(longText->ArgumentSize(), kLongCustomArgumentSize);
    uint8_t stored[kLongCustomArgumentSize] = {};
    longText->StoreArgumentValue(stored);
    // The stored form is a 4-byte length followed at offset 4 by an 8-byte address. The address
    // points into the node's own buffer, so the node must outlive its use.
    EXPECT_EQ(GetU32(stored), 600u);
    const auto* address = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(GetU64(stored + 4)));
    EXPECT_EQ(address, longText->Value());  // a full 64-bit address, not a truncated one

    auto shortText = StringConstant(std::string(512, 'y'));
    EXPECT_EQ(shortText->ArgumentType(), kFieldTypeString);
    EXPECT_EQ(shortText->ArgumentSubType(), 0);
    ASSERT_EQ(shortText->ArgumentSize(), 513);
    // Filled with \1 so that the final zero must have been written by the call.
    std::string stored2(513, '\1');
    shortText->StoreArgumentValue(reinterpret_cast<uint8_t*>(stored2.data()));
    EXPECT_EQ(stored2, std::string(512, 'y') + '\0');
}

TEST(ExpTokenTest, FreesVeryLongChainsWithoutRecursion) {
    // a + a + ... built the way the parser builds left-associative chains.
    auto tree = Column("a");
    // Each round makes the old tree the first operand of a new node, which gives a chain 100000
    // levels deep. Freeing it with one nested destructor call per level could exhaust the stack.
    for (int i = 0; i < 100000; ++i) {
        auto node = std::make_unique<TExpToken>();
        node->TokenClass = kTokenBinary;
        node->Code = kOpAdd;
        node->SetBufferSize(0);  // keep the test's memory small
        node->SetFirstOperand(std::move(tree));
        node->SetSecondOperand(Column("a"));
        tree = std::move(node);
    }
    // Frees the chain at a known point. A failure here would be a crash, not a failed check, so
    // reaching the next line is the result.
    tree.reset();
    SUCCEED();
}

}  // namespace
}  // namespace korvel
