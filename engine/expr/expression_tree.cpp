/*
 * Manages the memory, children and copying of expression nodes. A node starts without a value
 * buffer and reads as 1024 zeros until something needs writable memory, so the sizing, copying and
 * comparing methods must keep the unallocated flag and the vector in step. Children are held by
 * unique_ptr and move between nodes, while AssignToken and AssignValue copy only a node's own
 * attributes and bytes. The argument methods at the end all rest on IsLongArgument, so the type,
 * subtype, size and stored bytes of one value agree.
 */
#include "engine/expr/expression_tree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

TExpToken::TExpToken() = default;

namespace {

const uint8_t kZeroBuffer[kStandardValueBufferSize] = {};

}  // namespace

void TExpToken::AllocateStandardBuffer() const {
    // AssignValue can leave spare capacity behind, so the shrink is requested here too. The flag
    // is cleared last: if the allocation throws, the node still reads as zeros.
    buffer_.assign(kStandardValueBufferSize, 0);
    buffer_.shrink_to_fit();
    unallocated_ = false;
}

// Reads without taking memory, unlike Value(), so comparing nodes that never held a value
// allocates nothing.
std::span<const uint8_t> TExpToken::Bytes() const {
    if (unallocated_) return {kZeroBuffer, kStandardValueBufferSize};
    return buffer_;
}

// Frees the subtree without recursion, so that a long chain such as a + b + ... + z, which the
// parser builds in a loop, cannot exhaust the stack when it is freed.
TExpToken::~TExpToken() {
    if (!first_ && !second_ && arguments_.empty() && !sourceExpression_) return;
    // Room for the pending nodes of a usual condition, taken once.
    std::vector<std::unique_ptr<TExpToken>> pending;
    pending.reserve(8);
    auto collect = [&pending](TExpToken& node) {
        if (node.first_) pending.push_back(std::move(node.first_));
        if (node.second_) pending.push_back(std::move(node.second_));
        for (auto& argument : node.arguments_) {
            if (argument) pending.push_back(std::move(argument));
        }
        // Leaves the list empty rather than full of nulls, so the destructor of the popped node
        // takes the early return and never starts a collection of its own.
        node.arguments_.clear();
        if (node.sourceExpression_) pending.push_back(std::move(node.sourceExpression_));
    };
    collect(*this);
    while (!pending.empty()) {
        std::unique_ptr<TExpToken> node = std::move(pending.back());
        pending.pop_back();
        collect(*node);
    }
}

void TExpToken::SetBufferSize(int32_t n) {
    if (n < 0) throw std::invalid_argument("TExpToken::SetBufferSize: negative size");
    // The common case, a small value in a node that already has exactly the standard buffer, needs no
    // change: returning here spares the resize and shrink calls on every string a column read stores.
    if (n > 0 && n <= kStandardValueBufferSize &&
        (unallocated_ ||
         (buffer_.size() == kStandardValueBufferSize && buffer_.capacity() == kStandardValueBufferSize))) {
        return;
    }
    if (n == 0) {
        // An emptied buffer must not count as unallocated, or it would read as 1024 zeros again.
        unallocated_ = false;
        buffer_.clear();
        buffer_.shrink_to_fit();
    } else if (n <= kStandardValueBufferSize) {
        // Coming from a larger buffer, the first 1024 bytes survive.
        buffer_.resize(kStandardValueBufferSize, 0);
        buffer_.shrink_to_fit();
    } else if (static_cast<size_t>(n) > Buffer().size()) {
        buffer_.resize(static_cast<size_t>(n), 0);
    }
}

void TExpToken::SetValueSize(int32_t n) {
    if (n == Size) return;
    SetBufferSize(n);
    Size = n;
}

void TExpToken::SetStringValue(std::string_view text) {
    const int32_t size = static_cast<int32_t>(text.size()) + 1;
    SetValueSize(size);
    // SetValueSize does nothing when Size already matches, even if the buffer was resized
    // separately, so the room is checked again before the copy.
    if (BufferSize() < size) SetBufferSize(size);
    uint8_t* value = Value();
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = 0;
}

TExpToken* TExpToken::GetArgument(int32_t i) const {
    if (i < 0 || i >= ArgumentCount()) return nullptr;
    return arguments_[static_cast<size_t>(i)].get();
}

void TExpToken::SetArgument(int32_t i, std::unique_ptr<TExpToken> node) {
    if (i < 0) throw std::invalid_argument("TExpToken::SetArgument: negative index");
    if (i >= ArgumentCount()) arguments_.resize(static_cast<size_t>(i) + 1);
    arguments_[static_cast<size_t>(i)] = std::move(node);
}

// The entry stays in the list as null, so the count and the later indexes do not shift.
std::unique_ptr<TExpToken> TExpToken::TakeArgument(int32_t i) {
    if (i < 0 || i >= ArgumentCount()) return nullptr;
    return std::move(arguments_[static_cast<size_t>(i)]);
}

void TExpToken::AssignToken(const TExpToken& other) {
    if (&other == this) return;
    Text = other.Text;
    TokenClass = other.TokenClass;
    Code = other.Code;
    OptimizeLevel = other.OptimizeLevel;
    EstimatedCount = other.EstimatedCount;
    EstimatedCost = other.EstimatedCost;
    ColumnName = other.ColumnName;
    FieldNumber = other.FieldNumber;
    TableName = other.TableName;
    Source = other.Source;
    Query = other.Query;
    ResultField = other.ResultField;
    PartialLength = other.PartialLength;
    CaseInsensitive = other.CaseInsensitive;
    // Parent is copied as it stands; a caller placing the copy elsewhere in a tree has to set it.
    Parent = other.Parent;
    CustomFunction = other.CustomFunction;
    AssignValue(other);
}

// The moved children keep their old Parent pointers. The other node must not lie below this one,
// because replacing an operand here frees its whole subtree.
void TExpToken::MoveChildrenFrom(TExpToken& other) {
    if (&other == this) return;
    first_ = std::move(other.first_);
    second_ = std::move(other.second_);
    arguments_ = std::move(other.arguments_);
    other.arguments_.clear();
    sourceExpression_ = std::move(other.sourceExpression_);
}

void TExpToken::AssignValue(const TExpToken& other) {
    if (&other == this) return;
    buffer_ = other.buffer_;
    unallocated_ = other.unallocated_;
    IsNull = other.IsNull;
    Overflow = other.Overflow;
    Type = other.Type;
    SubType = other.SubType;
    Size = other.Size;
    Scale = other.Scale;
}

bool TExpToken::SameAs(const TExpToken& other) const {
    if (TokenClass != other.TokenClass || Code != other.Code) return false;
    if (!SameNameIgnoringCase(ColumnName, other.ColumnName)) return false;
    if (!SameNameIgnoringCase(TableName, other.TableName)) return false;
    if (PartialLength != other.PartialLength || CaseInsensitive != other.CaseInsensitive) return false;
    if (Type != other.Type || SubType != other.SubType || Size != other.Size || Scale != other.Scale) {
        return false;
    }
    if (TokenClass == kTokenConstant) {
        if (IsNull != other.IsNull) return false;
        // Never compare past either buffer, whatever Size claims.
        const size_t size = static_cast<size_t>(std::max(Size, 0));
        const std::span<const uint8_t> own = Bytes();
        const std::span<const uint8_t> others = other.Bytes();
        // When Size exceeds either buffer, the whole buffers are compared instead, lengths
        // included.
        if (size > own.size() || size > others.size()) return std::ranges::equal(own, others);
        if (std::memcmp(own.data(), others.data(), size) != 0) return false;
    }
    return true;
}

bool TExpToken::IsLongArgument() const {
    // Size counts the terminating zero: 512 characters give Size 513 and stay inline, 513
    // characters go by reference.
    return (Type == kFieldTypeString && Size - 1 > kMaxCustomArgumentTextLength) || Type == kFieldTypeBlob;
}

uint8_t TExpToken::ArgumentType() const { return IsLongArgument() ? kFieldTypeBlob : Type; }

uint8_t TExpToken::ArgumentSubType() const { return IsLongArgument() ? kSubtypeMemo : SubType; }

int32_t TExpToken::ArgumentSize() const { return IsLongArgument() ? kLongCustomArgumentSize : Size; }

void TExpToken::StoreArgumentValue(uint8_t* destination) const {
    if (IsLongArgument()) {
        PutU32(destination, static_cast<uint32_t>(std::max(Size - 1, 0)));
        // The address is that of this node's own buffer, so it holds only while the node lives and
        // its buffer is not resized or reassigned.
        PutU64(destination + 4, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Value())));
        return;
    }
    const std::span<const uint8_t> bytes = Bytes();
    // A negative Size copies nothing, and one beyond the buffer is cut to the bytes held.
    const size_t size = std::min(static_cast<size_t>(std::max(Size, 0)), bytes.size());
    if (size > 0) std::memcpy(destination, bytes.data(), size);
}

}  // namespace korvel
