/*
 * Checks assignment between unrelated classes and the checked downcast. When the target does not
 * know the source, the source is asked to write itself into the target; if that fails too, an
 * EConvertError names both classes.
 */
#include "platform/Persistent.h"

#include <gtest/gtest.h>

#include "platform/Collection.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

using namespace brondle;

namespace {

// Knows how to give itself to a string list, which knows nothing about it.
class Pair : public TPersistent {
 protected:
  void AssignTo(TPersistent& ADest) const override {
    if (auto* list = dynamic_cast<TStringList*>(&ADest)) {
      // Assigning replaces the contents, so the "old" line of the test below has to go first.
      list->Clear();
      list->Add("a=1");
      return;
    }
    TPersistent::AssignTo(ADest);
  }
};

}  // namespace

TEST(Persistent, AssignAsksTheSourceAndFailsWhenNeitherSideKnowsTheOther) {
  TStringList list;
  list.Add("old");
  list.Assign(Pair());
  EXPECT_EQ(list.Text(), "a=1\r\n");

  TCollectionItem item;
  try {
    list.Assign(item);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TCollectionItem to a TStringList");
  }
  EXPECT_THROW(Pair().Assign(list), EConvertError);
}

TEST(Persistent, CheckedCastRefusesTheWrongClass) {
  TStringList list;
  TPersistent* p = &list;
  EXPECT_EQ(CheckedCast<TStringList>(p), &list);
  EXPECT_THROW(CheckedCast<TCollectionItem>(p), EInvalidCast);
  // A null pointer passes through as null; only an object of the wrong class throws.
  EXPECT_EQ(CheckedCast<TStringList>(static_cast<TPersistent*>(nullptr)), nullptr);
}
