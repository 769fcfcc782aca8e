// The blocks a thread's freed expression nodes leave for its next nodes: a statement's nodes come back
// from the thread's own list, and a thread never takes another's. Built with AddressSanitizer every node
// comes from the general allocator, and the test is skipped.
#include "engine/expr/spare_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/expr/expression_tree.h"

namespace korvel {
namespace {

TEST(SpareBlocksTest, NodesFreedOnAThreadComeBackToItsNextNodesAndNoOtherThreads) {
    if (!kSpareBlocksKept) GTEST_SKIP() << "every node comes from the general allocator in this build";
    std::set<const void*> freed;
    {
        std::vector<std::unique_ptr<TExpToken>> nodes;
        for (int i = 0; i < 20; ++i) nodes.push_back(std::make_unique<TExpToken>());
        for (const auto& node : nodes) freed.insert(node.get());
    }
    // Another thread's nodes come from elsewhere, and what it frees stays with it.
    std::set<const void*> otherThread;
    std::thread([&otherThread] {
        for (int i = 0; i < 20; ++i) otherThread.insert(std::make_unique<TExpToken>().get());
    }).join();
    for (const void* block : otherThread) EXPECT_EQ(freed.count(block), 0u);
    // A fresh node is zeroed whatever the block held before.
    std::vector<std::unique_ptr<TExpToken>> again;
    for (int i = 0; i < 20; ++i) {
        again.push_back(std::make_unique<TExpToken>());
        EXPECT_EQ(freed.count(again.back().get()), 1u);
        EXPECT_EQ(again.back()->TokenClass, 0);
        EXPECT_TRUE(again.back()->Text.empty());
    }
}

}  // namespace
}  // namespace korvel
