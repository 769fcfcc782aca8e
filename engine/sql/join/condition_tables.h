// Which source tables a condition reads, and whether it can be attributed to one table. The WHERE
// distribution, the join building and the splitting of join conditions decide from these where each
// part of a condition is tested: as a filter of one table, as a join, or on every joined row.
//
// A table set lists the tables a condition reads, each once, ordered by address so that two sets
// compare cheaply. Columns must be bound to their source tables before these are asked.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expr/expression_tree.h"

namespace korvel {

class TSourceTable;

// The tables of one condition: mostly none, one or two. Up to kInline of them are held in the set
// itself, so that working out the sets of a statement's conditions takes no heap memory; more move
// to the heap. The sequence operations the set functions use, over plain pointers.
class TTableSet {
public:
    using value_type = const TSourceTable*;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    TTableSet() = default;
    TTableSet(const TTableSet& other) { append(other.begin(), other.end()); }
    TTableSet& operator=(const TTableSet& other) {
        if (this != &other) {
            clear();
            append(other.begin(), other.end());
        }
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    value_type operator[](size_t i) const { return data()[i]; }
    value_type front() const { return data()[0]; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    void clear() { size_ = 0; }
    void push_back(value_type table) {
        reserve(size_ + 1);
        data()[size_++] = table;
    }
    // Appends [first, last), which must not lie inside this set.
    void append(const_iterator first, const_iterator last) {
        const auto count = static_cast<size_t>(last - first);
        reserve(size_ + count);
        std::copy(first, last, data() + size_);
        size_ += count;
    }
    // Drops the tables from `from` to the end.
    void erase_from(const_iterator from) { size_ = static_cast<size_t>(from - data()); }
    void swap(TTableSet& other) {
        std::swap(inline_, other.inline_);
        heap_.swap(other.heap_);
        std::swap(size_, other.size_);
    }

private:
    static constexpr size_t kInline = 4;
    value_type* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
    const value_type* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
    void reserve(size_t count) {
        if (count <= capacity()) return;
        std::vector<value_type> grown(std::max(count, 2 * capacity()));
        std::copy(begin(), end(), grown.begin());
        heap_.swap(grown);
    }
    size_t capacity() const { return heap_.empty() ? kInline : heap_.size(); }

    std::array<value_type, kInline> inline_{};
    // Holds the tables (its size is the room) once they outgrow the inline room.
    std::vector<value_type> heap_;
    size_t size_ = 0;
};

// Merges two sets into merged. False when the two can stand for one table (one of them empty, equal
// single tables, or one holding every table of the other: merged is then the larger); true when they
// cannot (two different single tables: merged names both; otherwise merged is empty).
bool MergeTableSets(const TTableSet& a, const TTableSet& b, TTableSet& merged);
// The tables the condition reads, into set. True when the condition cannot be attributed to one table:
// an IN sub-select, or an operator other than a comparison, a function or a list whose parts read
// tables that do not merge. A comparison whose operands both read columns is attributable unless an
// operand is not; its set names both tables when they differ.
bool ConditionTables(TExpToken* node, TTableSet& set);
bool CanAttributeToOneTable(TExpToken* node);
// Below NOT, AND and OR: a comparison whose two operands read columns of different tables.
bool IsJoinCondition(TExpToken* node);

// Walks both operands of the node with walk, which returns true when it moved an operand out of the
// tree: when one left, the other takes the node's place; when both left, the node is freed and slot is
// null. True when the node left.
template <typename TWalk>
bool SplitOperands(std::unique_ptr<TExpToken>& slot, TWalk walk) {
    TExpToken& node = *slot;
    TExpToken* parent = node.Parent;
    std::unique_ptr<TExpToken> first = node.TakeFirstOperand();
    std::unique_ptr<TExpToken> second = node.TakeSecondOperand();
    const bool firstLeft = walk(first);
    const bool secondLeft = walk(second);
    if (firstLeft && secondLeft) {
        slot.reset();
        return true;
    }
    if (firstLeft || secondLeft) {
        slot = firstLeft ? std::move(second) : std::move(first);
        slot->Parent = parent;
        return false;
    }
    node.SetFirstOperand(std::move(first));
    node.SetSecondOperand(std::move(second));
    return false;
}

// =, <>, <, >, <= or >= as a binary node.
bool IsComparisonNode(const TExpToken& node);
bool IsAndOrNode(const TExpToken& node);
// The source table of a bound column node; null for any other node.
TSourceTable* ColumnTable(const TExpToken& column);
// The source table of the first column of the tree; null when it reads none.
TSourceTable* FirstColumnTable(TExpToken* tree);
// Whether the tree reads a column of the table.
bool ReadsTable(const TExpToken* tree, const TSourceTable& table);
// Whether the tree reads a column of any table other than the given one.
bool ReadsOtherTable(const TExpToken* tree, const TSourceTable& table);

}  // namespace korvel
