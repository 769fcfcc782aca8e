#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace korvel {

// The blocks of one size that a thread's freed objects leave for its next objects of the size: a
// statement makes and frees its expression nodes and result columns by the dozen, and takes them here
// back from its own thread's list instead of from the general allocator, which hands a freed block on
// to another size class once its small per-size cache is full. At most kMaxSpare blocks wait per size
// and thread; past that a freed block goes back at once, and a thread's blocks go back when it ends.
// Built with AddressSanitizer, every block comes from the general allocator, so that a use after free
// is still reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSpareBlocksKept = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSpareBlocksKept = false;
#else
inline constexpr bool kSpareBlocksKept = true;
#endif
#else
inline constexpr bool kSpareBlocksKept = true;
#endif

template <size_t Size>
class TSpareBlocks {
    static_assert(Size >= sizeof(void*));

public:
    static void* Take() {
        if constexpr (kSpareBlocksKept) {
            TList& list = list_;
            if (void* block = list.head) {
                list.head = *static_cast<void**>(block);
                --list.count;
                return block;
            }
        }
        return ::operator new(Size);
    }

    static void Give(void* block) noexcept {
        if constexpr (kSpareBlocksKept) {
            TList& list = list_;
            if (!list.closed && list.count < kMaxSpare) {
                *static_cast<void**>(block) = list.head;
                list.head = block;
                ++list.count;
                return;
            }
        }
        ::operator delete(block, Size);
    }

    // The operator new and delete of a class whose objects take these blocks: an object of another
    // size (a derived class) goes to the general allocator.
    static void* New(size_t size) { return size == Size ? Take() : ::operator new(size); }
    static void Delete(void* block, size_t size) noexcept {
        if (size == Size) {
            Give(block);
        } else {
            ::operator delete(block, size);
        }
    }

private:
    static constexpr uint32_t kMaxSpare = 512;

    struct TList {
        void* head = nullptr;
        uint32_t count = 0;
        // Set when the thread's list has gone: an object freed later (by a destructor that runs after
        // it) goes back to the general allocator.
        bool closed = false;
        ~TList() {
            closed = true;
            while (head != nullptr) {
                void* next = *static_cast<void**>(head);
                ::operator delete(head, Size);
                head = next;
            }
            count = 0;
        }
    };
    static thread_local TList list_;
};

template <size_t Size>
thread_local typename TSpareBlocks<Size>::TList TSpareBlocks<Size>::list_;

}  // namespace korvel
