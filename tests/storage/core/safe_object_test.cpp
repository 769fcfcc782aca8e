#include "engine/storage/core/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace korvel {
namespace {

// A handle object as the engine derives them; it can retire its handles
// before it is destroyed.
class THandleObject : public TSafeObject {
public:
    void Retire() { ClearSignature(); }
};

// A derived class that adds a check of its own state to the hook.
class TClosableObject : public TSafeObject {
public:
    bool IsValidObject() const override { return TSafeObject::IsValidObject() && open_; }
    void Close() { open_ = false; }

private:
    bool open_ = true;
};

TEST(SafeObjectTest, OnlyLiveRegisteredObjectsAreValid) {
    EXPECT_FALSE(TSafeObject::IsValidObject(nullptr));

    auto live = std::make_unique<THandleObject>();
    EXPECT_TRUE(TSafeObject::IsValidObject(live.get()));
    EXPECT_TRUE(live->IsValidObject());

    // Destroyed: the address is no longer registered, and is not read.
    const TSafeObject* stale = live.get();
    live.reset();
    EXPECT_FALSE(TSafeObject::IsValidObject(stale));

    // Addresses that never held a safe object, including one inside a live
    // object and one inside unrelated memory.
    THandleObject other;
    const auto* inside = reinterpret_cast<const TSafeObject*>(reinterpret_cast<const char*>(&other) + 1);
    EXPECT_FALSE(TSafeObject::IsValidObject(inside));
    int64_t unrelated[4] = {};
    EXPECT_FALSE(TSafeObject::IsValidObject(reinterpret_cast<const TSafeObject*>(unrelated)));
    EXPECT_TRUE(TSafeObject::IsValidObject(&other));
}

TEST(SafeObjectTest, ClearedSignatureMakesALiveObjectInvalid) {
    THandleObject retired;
    THandleObject kept;
    retired.Retire();
    EXPECT_FALSE(TSafeObject::IsValidObject(&retired));
    EXPECT_FALSE(retired.IsValidObject());
    EXPECT_TRUE(TSafeObject::IsValidObject(&kept));
}

TEST(SafeObjectTest, DerivedHookExtendsTheCheck) {
    TClosableObject object;
    const TSafeObject& handle = object;
    EXPECT_TRUE(handle.IsValidObject());
    object.Close();
    EXPECT_FALSE(handle.IsValidObject());
    // The registry's answer is about the handle alone.
    EXPECT_TRUE(TSafeObject::IsValidObject(&object));
}

// Objects created and destroyed on several threads at once, each thread
// checking its own live objects: every check must succeed. Without the
// registry's lock the set would be corrupted (the sanitizer build reports it).
TEST(SafeObjectTest, RegistryStaysExactUnderConcurrentUse) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    constexpr size_t kKept = 16;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            std::vector<std::unique_ptr<THandleObject>> objects;
            for (int round = 0; round < kRounds; ++round) {
                objects.push_back(std::make_unique<THandleObject>());
                if (objects.size() > kKept) objects.erase(objects.begin());
                for (const auto& object : objects) {
                    if (!TSafeObject::IsValidObject(object.get())) ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace korvel
