#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Persistent.h"

namespace brondle {

class TCollection;

// An element of a TCollection. The collection owns it; the item knows its collection and
// its place in it.
class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  // The collection the item belongs to. While the collection destroys the item (Delete,
  // Clear) this still names the collection, so the item's destructor can tidy up what the
  // collection keeps about it; an item taken out with Extract has none.
  TCollection* Collection() const { return FCollection; }
  // Position in the collection; -1 once the item has been taken out of the list.
  int Index() const;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// An ordered list of owned items. Add creates an item of the collection's item class.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

  // AItemClass makes the items that Add creates (plain TCollectionItems by default).
  // AOwner is whatever the collection belongs to; the collection does not use it.
  explicit TCollection(TItemFactory AItemClass = nullptr, TObject* AOwner = nullptr);
  // Destroys the items. A derived collection whose items touch its own members in their
  // destructors calls Clear in its destructor, before those members are gone.
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Throws EListError for an index outside 0..Count-1.
  TCollectionItem* Items(int AIndex) const;
  TObject* Owner() const { return FOwner; }

  // Appends a new item of the item class.
  TCollectionItem* Add();
  // Appends a new item of class T, built from AArgs.
  template <class T, class... TArgs>
  T* Add(TArgs&&... AArgs) {
    auto item = std::make_unique<T>(std::forward<TArgs>(AArgs)...);
    T* raw = item.get();
    AddItem(std::move(item));
    return raw;
  }
  // Appends an item made elsewhere; it must not belong to a collection yet.
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> AItem);

  // Destroys the item at the index.
  void Delete(int AIndex);
  // Takes an item out without destroying it; null when it is not in this collection.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* AItem);
  // Destroys every item, the last first.
  void Clear();

 private:
  friend class TCollectionItem;
  TItemFactory FItemClass;
  TObject* FOwner;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
};

}  // namespace brondle
