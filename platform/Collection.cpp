#include "platform/Collection.h"

#include <iterator>
#include <string>

#include "platform/Errors.h"

namespace brondle {

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}

TCollection::TCollection(TItemFactory AItemClass, TObject* AOwner) : FItemClass(std::move(AItemClass)), FOwner(AOwner) {
  if (!FItemClass) FItemClass = [] { return std::make_unique<TCollectionItem>(); };
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return FItems[static_cast<size_t>(AIndex)].get();
}

TCollectionItem* TCollection::Add() { return AddItem(FItemClass()); }

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> AItem) {
  if (!AItem) return nullptr;
  if (AItem->FCollection) throw EListError("Item already belongs to a collection");
  TCollectionItem* raw = AItem.get();
  FItems.push_back(std::move(AItem));
  raw->FCollection = this;
  return raw;
}

void TCollection::Delete(int AIndex) {
  Items(AIndex);  // range check
  // Off the list first, then destroyed: a dying item that looks at the collection finds it
  // consistent, and may even delete other items.
  std::unique_ptr<TCollectionItem> doomed = std::move(FItems[static_cast<size_t>(AIndex)]);
  FItems.erase(FItems.begin() + AIndex);
  doomed.reset();
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* AItem) {
  // From the end: the item taken out is most often the one just added.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if (it->get() == AItem) {
      std::unique_ptr<TCollectionItem> out = std::move(*it);
      FItems.erase(std::next(it).base());
      out->FCollection = nullptr;
      return out;
    }
  }
  return nullptr;
}

void TCollection::Clear() {
  while (!FItems.empty()) {
    std::unique_ptr<TCollectionItem> doomed = std::move(FItems.back());
    FItems.pop_back();
    doomed.reset();
  }
}

}  // namespace brondle
