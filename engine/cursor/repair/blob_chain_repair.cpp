// The BLOB chains of verify and repair: checking (and mending) the chain a
// record's field starts, and taking a freed BLOB back from the free-block
// chain for a record that is brought back.

#include "engine/cursor/repair/blob_chain_repair.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/maintenance_report.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// A block of the BLOB file pinned for one step of a walk.
class TWalkBlock {
public:
    TWalkBlock(TDataCursor& cursor, int32_t number, int32_t blocksWanted) : cursor_(cursor) {
        if (!cursor_.Slots().ReadBlobBlock(number, true, block_, blocksWanted)) {
            cursor_.RaiseEngineError(kErrBlobBuffersCorrupt);
        }
    }
    ~TWalkBlock() { cursor_.Slots().ReleaseBlobBlock(block_); }
    TWalkBlock(const TWalkBlock&) = delete;
    TWalkBlock& operator=(const TWalkBlock&) = delete;
    TBlock* operator->() const { return block_; }

private:
    TDataCursor& cursor_;
    TBlock* block_ = nullptr;
};

}  // namespace

bool TBlobChainRepair::VerifyChain(bool verifyOnly, int32_t& reference, bool restamp, uint32_t recordId,
                                   int32_t physicalRecord, int32_t stamp) {
    if (reference == 0) return true;
    bool sound = true;
    const std::string record = RecordText(physicalRecord, recordId);
    const auto finding = [&](const char* text) {
        sound = false;
        const std::string line = text + record;
        cursor_.DoLog(verifyOnly ? line : line + ", error fixed");
    };
    const auto blocks = static_cast<int64_t>(cursor_.Slots().GetAllocatedBlocks());
    const int64_t dataSize = cursor_.Slots().GetBlobBlockDataSize();

    // A block another record's chain holds already is not this record's.
    if (claimedBlocks_.size() < static_cast<size_t>(blocks) + 1) {
        claimedBlocks_.resize(static_cast<size_t>(blocks) + 1, false);
    }
    const auto claimed = [this](int32_t number) { return claimedBlocks_[static_cast<size_t>(number)]; };
    const auto claim = [this](int32_t number) { claimedBlocks_[static_cast<size_t>(number)] = true; };
    if (claimed(reference)) {
        finding("Invalid BLOB offset in BLOB file for physical record # ");
        if (!verifyOnly) reference = 0;
        return false;
    }

    TWalkBlock first(cursor_, reference, 1);
    if (first->GetBlobStamp() != stamp) {
        if (!restamp) {
            finding("Invalid BLOB offset in BLOB file for physical record # ");
            if (!verifyOnly) reference = 0;
            return false;
        }
        if (!verifyOnly) first->SetBlobStamp(stamp);
    }
    if (!verifyOnly) first->SetPriorBlock(0);
    const int64_t size = first->GetBlobSize();
    if (size <= 0) {
        finding("BLOB size mismatch in BLOB file for physical record # ");
        if (!verifyOnly) reference = 0;
        return false;
    }

    // The walk holds the current block pinned; the next one is pinned
    // before the current one is given back.
    std::unordered_set<int32_t> visited{reference};
    claim(reference);
    auto current = std::make_unique<TWalkBlock>(cursor_, reference, 1);
    int64_t counted = 0;
    const auto endChainHere = [&] {
        if (!verifyOnly) (*current)->SetNextBlock(0);
    };
    while ((*current)->GetNextBlock() != 0) {
        const int64_t used = (*current)->GetUsedSize();
        if (used != std::min(dataSize, size - counted)) {
            finding("Invalid block size in BLOB file for physical record # ");
            endChainHere();
            break;
        }
        const int32_t next = (*current)->GetNextBlock();
        if (next < 1 || next > blocks) {
            finding("Invalid intra-block pointer in BLOB file for physical record # ");
            endChainHere();
            break;
        }
        if (visited.count(next) != 0) {
            finding("Recursive intra-block pointer in BLOB file for physical record # ");
            endChainHere();
            break;
        }
        // The block that holds the value's last bytes ends its chain: a link
        // on from it leads to blocks that are not this value's (another
        // record's, or free ones), which a repair must not take. So does a
        // link into a chain another record holds.
        if (counted + used >= size || claimed(next)) {
            finding("Invalid intra-block pointer in BLOB file for physical record # ");
            endChainHere();
            break;
        }
        const int64_t remaining = size - counted - used;
        const auto wanted =
            static_cast<int32_t>(std::clamp<int64_t>((remaining + dataSize - 1) / dataSize, 1, 64));
        auto following = std::make_unique<TWalkBlock>(cursor_, next, wanted);
        if ((*following)->GetBlobStamp() != stamp) {
            if (!restamp) {
                finding("Invalid intra-block pointer in BLOB file for physical record # ");
                endChainHere();
                break;
            }
            if (!verifyOnly) (*following)->SetBlobStamp(stamp);
        }
        visited.insert(next);
        claim(next);
        counted += used;
        if (!verifyOnly) (*following)->SetPriorBlock(static_cast<int32_t>((*current)->BufferNumber()));
        current = std::move(following);
    }

    // The last block: its used length may not pass the data area, nor
    // hold more than the bytes still expected.
    int64_t used = (*current)->GetUsedSize();
    if (used > dataSize) {
        finding("Invalid block size in BLOB file for physical record # ");
        used = std::clamp<int64_t>(size - counted, 0, dataSize);
        if (!verifyOnly) (*current)->SetUsedSize(static_cast<uint16_t>(used));
    }
    counted += used;
    if (counted != size) {
        finding("BLOB size mismatch in BLOB file for physical record # ");
        if (!verifyOnly) {
            if (counted > 0) {
                first->SetBlobSize(static_cast<int32_t>(counted));
            } else {
                reference = 0;
            }
        }
    }
    return sound;
}

bool TBlobChainRepair::RecoverChain(int32_t& reference, int32_t stamp) {
    const auto blocks = static_cast<int64_t>(cursor_.Slots().GetAllocatedBlocks());
    const int32_t head = cursor_.Slots().GetFreeBlobBlock();
    if (head < 1 || head > blocks) return false;

    // First read only: find the run of the freed BLOB (its later blocks,
    // last one first, then its first block) and the free block before it.
    // Nothing is changed unless the run is whole.
    std::unordered_set<int32_t> visited;
    int32_t before = 0;
    int32_t number = head;
    bool found = false;
    while (!found && number >= 1 && number <= blocks && visited.insert(number).second) {
        TWalkBlock block(cursor_, number, 8);
        found = block->GetBlobStamp() == stamp;
        if (found) break;
        before = number;
        number = block->GetNextBlock();
    }
    if (!found) return false;

    std::vector<int32_t> run;  // in free-chain order: last block of the BLOB first
    int64_t summed = 0;
    int64_t firstSize = 0;
    int32_t after = 0;
    std::unordered_set<int32_t> inRun;
    for (;;) {
        if (number < 1 || number > blocks || !inRun.insert(number).second) return false;
        TWalkBlock block(cursor_, number, 8);
        if (block->GetBlobStamp() != stamp) return false;
        run.push_back(number);
        summed += block->GetUsedSize();
        if (block->GetBlobSize() > 0) {
            firstSize = block->GetBlobSize();
            after = block->GetNextBlock();
            break;
        }
        if (block->GetBlobSize() < 0) return false;
        number = block->GetNextBlock();
    }
    if (summed != firstSize) return false;

    // The run is whole: it leaves the free chain, and its links turn round
    // into the BLOB's own chain from the first block on.
    if (before == 0) {
        cursor_.Slots().SetFreeBlobBlock(after);
    } else {
        TWalkBlock previous(cursor_, before, 1);
        previous->SetNextBlock(after);
    }
    for (size_t i = 0; i < run.size(); ++i) {
        TWalkBlock block(cursor_, run[i], 1);
        block->SetNextBlock(i == 0 ? 0 : run[i - 1]);
        block->SetPriorBlock(i + 1 < run.size() ? run[i + 1] : 0);
    }
    reference = run.back();
    return true;
}

}  // namespace korvel
