/*
 * Keeps an ordered list of owned items and reports its changes. Inserting, deleting, moving and
 * clearing report null, while an item's own change reports that item. Both go through the
 * collection's Changed to the virtual Update, at once or, inside an update bracket, as a single
 * null notice when it closes.
 */
#include "platform/data/collection.h"

#include <cctype>

#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

[[noreturn]] void IndexError(int index) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

// The position is searched by address, not stored, so inserts and moves have no indexes to
// maintain.
int TCollectionItem::Index() const {
    if (collection_ == nullptr) return -1;
    for (int i = 0; i < collection_->Count(); ++i) {
        if (&collection_->Item(i) == this) return i;
    }
    return -1;
}

void TCollectionItem::SetIndex(int index) {
    const int current = Index();
    if (collection_ == nullptr || current == index) return;
    auto& items = collection_->items_;
    if (index < 0 || index >= static_cast<int>(items.size())) IndexError(index);
    std::unique_ptr<TCollectionItem> self = std::move(items[static_cast<size_t>(current)]);
    // The index counts positions after the removal: moving A to 2 in A, B, C gives B, C, A.
    items.erase(items.begin() + current);
    items.insert(items.begin() + index, std::move(self));
    collection_->Changed(nullptr);
}

std::string TCollectionItem::DisplayName() const { return ClassName(); }

void TCollectionItem::Assign(const TCollectionItem& source) {
    throw EConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " + ClassName());
}

void TCollectionItem::Changed() {
    if (collection_ != nullptr) collection_->Changed(this);
}

void TNamedItem::SetName(std::string name) {
    name_ = std::move(name);
    Changed();
}

TCollection::~TCollection() = default;

TCollectionItem& TCollection::Item(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return *items_[static_cast<size_t>(index)];
}

TCollectionItem& TCollection::AddItem() { return InsertItem(Count()); }

TCollectionItem& TCollection::InsertItem(int index) {
    if (index < 0 || index > Count()) IndexError(index);
    std::unique_ptr<TCollectionItem> item = CreateItem();
    // Set before the notice, so that Update can already ask the new item for its position.
    item->collection_ = this;
    TCollectionItem& result = *item;
    items_.insert(items_.begin() + index, std::move(item));
    Changed(nullptr);
    return result;
}

void TCollection::Delete(int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    items_.erase(items_.begin() + index);
    Changed(nullptr);
}

void TCollection::Clear() {
    if (items_.empty()) return;
    items_.clear();
    Changed(nullptr);
}

int TCollection::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const auto* named = dynamic_cast<const TNamedItem*>(items_[static_cast<size_t>(i)].get());
        if (named != nullptr && EqualsIgnoringAsciiCase(named->Name(), name)) return i;
    }
    return -1;
}

void TCollection::EndUpdate() {
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && pendingChange_) {
        // Cleared before the call, so a bracket opened within Update starts without a pending
        // change.
        pendingChange_ = false;
        Update(nullptr);
    }
}

void TCollection::Assign(const TCollection& source) {
    // Clearing would otherwise destroy the items about to be copied.
    if (&source == this) return;
    BeginUpdate();
    // The guard closes the bracket even when an item's Assign throws; the items added so far then
    // stay in the list.
    TOnExit end([this] { EndUpdate(); });
    Clear();
    for (int i = 0; i < source.Count(); ++i) AddItem().Assign(source.Item(i));
}

void TCollection::Changed(TCollectionItem* item) {
    if (updateCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    Update(item);
}

}  // namespace platform
