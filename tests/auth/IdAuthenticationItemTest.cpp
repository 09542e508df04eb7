#include "auth/IdAuthenticationItem.h"

#include <gtest/gtest.h>

#include "core/IdException.h"

using namespace brondle;

TEST(RememberAuthentication, FilesTheUrlWithoutUserInfoAndACopyOfTheValues) {
  TCollection store;
  TIdBasicAuthentication scheme;
  scheme.SetUserName("u");
  scheme.SetPassword("p");
  const TIdURI uri("http://u:p@host:81/dir/doc?q=1#frag");

  TIdAuthenticationItem* item = RememberAuthentication(store, scheme, uri);
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Items(0), item);
  EXPECT_EQ(item->TargetUri.ComposeUri(IncludeUserInfo | IncludeFragment), "http://host:81/dir/doc?q=1");
  ASSERT_EQ(item->AuthValues.Count(), 2);
  EXPECT_EQ(item->AuthValues[0], "Username: u");
  EXPECT_EQ(item->AuthValues[1], "Password: p");

  scheme.SetPassword("changed");  // the item keeps its own copy
  EXPECT_EQ(item->AuthValues[1], "Password: p");
}

TEST(RememberAuthentication, AddsNothingForAUriThatCannotBeWritten) {
  TCollection store;
  TIdBasicAuthentication scheme;
  EXPECT_THROW(RememberAuthentication(store, scheme, TIdURI("relative/path")), EIdURIException);
  EXPECT_EQ(store.Count(), 0);
}
