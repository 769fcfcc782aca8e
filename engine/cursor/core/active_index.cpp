// The active index's key layout, loaded from its descriptor or taken from
// the block built for it before.

#include "engine/cursor/core/active_index.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

namespace {

// The bytes of a field descriptor a key segment is built from: the number,
// the name, the type and the sizes up to the record offset (0 to 173).
constexpr size_t kKeyFieldDescriptorBytes = 174;

// Whether two index descriptors agree in every byte an index block is built
// from: the name, key length and flags up to the key field count, the key
// fields' descending flags and numbers, and the no-counts flag.
bool SameIndexBlockBytes(const uint8_t* a, const uint8_t* b) {
    constexpr size_t kHead = TIndexDescriptor::kKeyFieldCountOffset + 1;
    if (std::memcmp(a, b, kHead) != 0) return false;
    const size_t keyFields = std::min<size_t>(a[TIndexDescriptor::kKeyFieldCountOffset], kMaxIndexKeyFields);
    const size_t descending = TIndexDescriptor::kFieldDescendingOffset + 1;
    const size_t numbers = TIndexDescriptor::kFieldNumberOffset + 2;
    return std::memcmp(a + descending, b + descending, keyFields) == 0 &&
           std::memcmp(a + numbers, b + numbers, 2 * keyFields) == 0 &&
           a[TIndexDescriptor::kNoCountsOffset] == b[TIndexDescriptor::kNoCountsOffset];
}

// Whether the block was built from the index descriptor and key fields the table holds now.
bool IndexBlockCurrent(const TCursorCore& cursor, const TIndexBlock& block, const TIndexDescriptor& index) {
    if (!block.Built || block.Restructured != cursor.Options().Restructured) return false;
    if (!SameIndexBlockBytes(block.Descriptor.data(), index.Bytes().data())) return false;
    // The same key fields as when the block was built: their descriptors
    // must hold the same sizes.
    for (size_t i = 0; i < block.Segments.size(); ++i) {
        const TFieldDescriptorBlock* field = cursor.Fields().FindTableFieldDef(block.Segments[i].FieldNumber);
        const auto& [had, bytes] = block.Fields[i];
        if ((field != nullptr) != had) return false;
        if (field != nullptr && std::memcmp(bytes.data(), field->bytes.data(), kKeyFieldDescriptorBytes) != 0)
            return false;
    }
    return true;
}

// The block of the index descriptor, with the key fields the table holds now.
void BuildIndexBlock(const TCursorCore& cursor, TIndexBlock& block, const TIndexDescriptor& index) {
    // Built aside and taken whole: a failure part-way leaves the entry as
    // it was.
    TIndexBlock built;
    built.Built = true;
    built.Restructured = cursor.Options().Restructured;
    built.Name = index.Name();
    built.KeyLength = index.KeyLength();
    built.KeyFieldCount = index.KeyFieldCount();
    // Only the key fields' positions are taken: the ones after them are
    // never read.
    const uint32_t keyFields = std::min<uint32_t>(built.KeyFieldCount, kMaxIndexKeyFields);
    built.Compression = index.Compression();
    built.Descending = index.Descending();
    built.Unique = index.Unique();
    built.CaseInsensitive = index.CaseInsensitive();
    built.NoCounts = index.NoCounts();
    // A key field the table lacks is left for the key builder to report
    // (9985): selecting an index never fails on it.
    for (uint32_t i = 0; i < keyFields; ++i) {
        TKeySegment segment;
        segment.FieldNumber = index.FieldNumber(i + 1);
        segment.Descending = index.FieldDescending(i + 1);
        auto& [has, bytes] = built.Fields.emplace_back(false, std::array<uint8_t, kFieldDescriptorSize>{});
        if (const TFieldDescriptorBlock* field = cursor.Fields().FindTableFieldDef(segment.FieldNumber)) {
            has = true;
            bytes = field->bytes;
            segment.Sizes = field->Sizes();
            segment.KeySize = GetFieldKeySize(segment.Sizes);
            segment.Text = field->Type() == kFieldTypeString;
            segment.WideText = segment.Text && field->Subtype() == kSubtypeWideChar;
        }
        built.DescendingSegment = built.DescendingSegment || segment.Descending;
        built.TextSegment = built.TextSegment || segment.Text;
        built.Segments.push_back(std::move(segment));
    }
    std::memcpy(built.Descriptor.data(), index.Bytes().data(), kIndexDescriptorSize);
    block = std::move(built);
}

// Trades the key fields of a key layout, which live on the heap (see TActiveIndex::Lent).
void TradeSegments(TIndexKeys& a, TIndexKeys& b) { a.Segments.swap(b.Segments); }

}  // namespace

const std::string& TActiveIndex::Name() const {
    static const std::string kNone;
    return Lent >= 0 ? Blocks[static_cast<size_t>(Lent)]->Name : kNone;
}

void TActiveIndex::Load(const TCursorCore& cursor) {
    if (Lent >= 0) {
        TradeSegments(Keys, *Blocks[static_cast<size_t>(Lent)]);
        Lent = -1;
    }
    if (Number < 0 || Number >= static_cast<int32_t>(kIndexDescriptorCount)) {
        Keys = TIndexKeys{};
        return;
    }
    const TIndexDescriptor& index = cursor.Table()->IndexFile().GetIndexDescriptor(Number);
    std::unique_ptr<TIndexBlock>& cached = Blocks[static_cast<size_t>(Number)];
    if (cached == nullptr) cached = std::make_unique<TIndexBlock>();
    const bool trusted = Trust != 0 && cached->TrustedIn == Trust;
    if (!trusted && !IndexBlockCurrent(cursor, *cached, index)) BuildIndexBlock(cursor, *cached, index);
    cached->TrustedIn = Trust;
    static_cast<TIndexKeyLayout&>(Keys) = *cached;
    TradeSegments(Keys, *cached);
    Lent = Number;
}

}  // namespace korvel
