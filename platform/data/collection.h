// Collections of owned items with update notices: the base of field and index
// definitions, query parameters and custom functions. A collection owns its
// items; an item knows its collection and its position. Changes made between
// BeginUpdate and EndUpdate give one notice at the last EndUpdate.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TCollection;

class TCollectionItem {
public:
    virtual ~TCollectionItem() = default;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return collection_; }
    // Position in the collection; -1 when the item belongs to none.
    int Index() const;
    // Moves the item to the position; raises Exception "List index out of bounds (%d)" outside the
    // collection.
    void SetIndex(int index);
    // The text a list shows for the item; the class name when nothing better is known.
    virtual std::string DisplayName() const;
    // Copies the values of another item; raises EConvertError "Cannot assign a %s to a %s" for a
    // source of a class it does not know.
    virtual void Assign(const TCollectionItem& source);

protected:
    TCollectionItem() = default;
    virtual const char* ClassName() const { return "TCollectionItem"; }
    // Tells the collection the item changed (one notice, or one per update bracket).
    void Changed();

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

// An item with a name; names are compared without regard to case by the collections that search them.
class TNamedItem : public TCollectionItem {
public:
    const std::string& Name() const { return name_; }
    void SetName(std::string name);
    std::string DisplayName() const override {
        return name_.empty() ? TCollectionItem::DisplayName() : name_;
    }

protected:
    const char* ClassName() const override { return "TNamedItem"; }

private:
    std::string name_;
};

class TCollection {
public:
    virtual ~TCollection();
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises Exception "List index out of bounds (%d)" outside 0 to Count - 1.
    TCollectionItem& Item(int index) const;
    // A new item of the collection's class, appended.
    TCollectionItem& AddItem();
    TCollectionItem& InsertItem(int index);
    void Delete(int index);
    void Clear();
    // The position of the item with the name (case-insensitive, TNamedItem items only), or -1.
    int IndexOfName(std::string_view name) const;

    void BeginUpdate() { ++updateCount_; }
    // The last EndUpdate of a bracket gives one notice when anything changed within it.
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    // Replaces the items with copies of the source's (item by item through TCollectionItem::Assign).
    virtual void Assign(const TCollection& source);

protected:
    TCollection() = default;
    // Makes a fresh item of the collection's class.
    virtual std::unique_ptr<TCollectionItem> CreateItem() = 0;
    // The change notice: item is the changed item, or null when the list as a whole changed.
    virtual void Update(TCollectionItem* item) {}

private:
    friend class TCollectionItem;
    void Changed(TCollectionItem* item);

    std::vector<std::unique_ptr<TCollectionItem>> items_;
    int updateCount_ = 0;
    bool pendingChange_ = false;
};

// A typed view of a collection of T (a TCollectionItem subclass).
template <typename T>
class TOwnedCollection : public TCollection {
public:
    T& Items(int index) const { return static_cast<T&>(Item(index)); }
    T& Add() { return static_cast<T&>(AddItem()); }
    T& Insert(int index) { return static_cast<T&>(InsertItem(index)); }

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<T>(); }
};

}  // namespace platform
