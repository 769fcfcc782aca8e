// The BLOB chains of a verify or repair pass: checking (and mending) the
// chain a record's field starts, and taking a freed BLOB back from the
// free-block chain for a record that is brought back. A block may belong to
// one chain only: the blocks of the chains checked so far are remembered for
// the rest of the pass.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

class TDataCursor;

class TBlobChainRepair {
public:
    explicit TBlobChainRepair(TDataCursor& cursor) : cursor_(cursor) {}
    // Checks the chain that starts at the reference (0: sound) against the
    // record's stamp; a repair mends the chain and may set the reference to
    // 0. True when the chain was sound.
    bool VerifyChain(bool verifyOnly, int32_t& reference, bool restamp, uint32_t recordId,
                     int32_t physicalRecord, int32_t stamp);
    // Takes a freed BLOB of the stamp back from the free-block chain when it
    // lies there whole; the reference becomes its first block. The free
    // chain is changed only when the BLOB is taken back.
    bool RecoverChain(int32_t& reference, int32_t stamp);

private:
    TDataCursor& cursor_;
    // By block number: held by a chain checked in this pass.
    std::vector<bool> claimedBlocks_;
};

}  // namespace korvel
