#include "platform/Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Errors.h"

using namespace brondle;

namespace {

// Logs its death together with what it could still see of its collection at that moment.
class LoggedItem : public TCollectionItem {
 public:
  LoggedItem(std::vector<std::string>* ALog, std::string AName) : FLog(ALog), FName(std::move(AName)) {}
  ~LoggedItem() override {
    FLog->push_back(FName + (Collection() ? " in" : " out") +
                    std::to_string(Collection() ? Collection()->Count() : -1));
  }

 private:
  std::vector<std::string>* FLog;
  std::string FName;
};

}  // namespace

TEST(Collection, ItemsKnowTheirCollectionAndIndex) {
  TObject owner;
  TCollection c(nullptr, &owner);
  EXPECT_EQ(c.Owner(), &owner);
  TCollectionItem* a = c.Add();
  TCollectionItem* b = c.Add();
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Items(1), b);
  EXPECT_EQ(a->Collection(), &c);
  EXPECT_EQ(b->Index(), 1);
  // Deleting the first item moves b from index 1 to 0, so index 1 is out of range below.
  c.Delete(0);
  EXPECT_EQ(b->Index(), 0);
  EXPECT_THROW(c.Items(1), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
}

TEST(Collection, AddUsesTheItemClass) {
  struct Special : TCollectionItem {};
  TCollection c([] { return std::make_unique<Special>(); });
  EXPECT_NE(dynamic_cast<Special*>(c.Add()), nullptr);
}

TEST(Collection, DeleteAndClearDestroyWhileExtractHandsOver) {
  std::vector<std::string> log;
  {
    TCollection c;
    c.Add<LoggedItem>(&log, "a");
    auto* b = c.Add<LoggedItem>(&log, "b");
    c.Add<LoggedItem>(&log, "c");
    c.Delete(0);  // destroyed off the list but still knowing its collection
    std::unique_ptr<TCollectionItem> taken = c.Extract(b);
    ASSERT_EQ(taken.get(), b);
    EXPECT_EQ(b->Collection(), nullptr);
    EXPECT_EQ(b->Index(), -1);
    EXPECT_EQ(c.Extract(b), nullptr);
    taken.reset();
    c.Add<LoggedItem>(&log, "d");
  }  // the collection destroys the rest, the last first
  // The count never includes the dying item: a leaves b and c, giving 2; later d leaves c, giving
  // 1.
  EXPECT_EQ(log, (std::vector<std::string>{"a in2", "b out-1", "d in1", "c in0"}));
}
