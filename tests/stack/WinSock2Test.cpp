/*
 * Checks how socket library functions are bound on first use on Windows, and how the library is
 * started. Each function object begins by pointing at its own stub; the first call finds the real
 * function by name and replaces the stub, or raises an error that names the function. The
 * remaining tests check that the library outlives a single stack and that IPv6 look-ups work.
 */
#include "stack/IdWinSock2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/IdException.h"
#include "stack/IdStackWindows.h"
#include "support/ScriptedServer.h"
#include "tests/stack/LoopbackSockets.h"

using namespace brondle;
using brondle::testing::StackTest;

namespace {

using TNtohs = TIdWinSockFunction<decltype(::ntohs)>;
// The object is a template argument of its own stub, which is how the stub knows which pointer to
// replace.
TNtohs TestNtohs{"ntohs", &TNtohs::Stub<TestNtohs>};

using TMissing = TIdWinSockFunction<int()>;
// A name the library does not export, so binding it has to fail.
TMissing MissingFunction{"brondleNoSuchFunction", &TMissing::Stub<MissingFunction>};

}  // namespace

// Runs in a process of its own, where no stack has loaded the library yet.
TEST(WinSockBinding, StubCalledBeforeTheLibraryIsLoadedRaises) {
  EXPECT_EXIT(
      {
        try {
          IdWinSock2::htons(1);
        } catch (const EIdWinsockStubError& e) {
          std::fprintf(stderr, "[%d|%s|%s]", static_cast<int>(e.OSErrorCode()), e.Title().c_str(),
                       e.what() == e.Title() + ": " + e.OSErrorText() ? "whole" : "broken");
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "\\[10093\\|Error on call Winsock2 library function htons\\|whole\\]");
}

TEST_F(StackTest, StubsBindTheirFunctionOnTheFirstCallOrNameTheMissingOne) {
  EXPECT_TRUE(WinSockLibraryStarted());
  // The machine is little-endian, so ntohs swaps the two bytes. This first call goes through the
  // stub, which must also pass the argument and result on.
  EXPECT_EQ(TestNtohs(0x0102), 0x0201);
  EXPECT_EQ(TestNtohs(0x0304), 0x0403);  // now the bound function itself
  try {
    MissingFunction();
    FAIL() << "a function the library lacks was called";
  } catch (const EIdWinsockStubError& e) {
    EXPECT_EQ(e.Title(), "Error on call Winsock2 library function brondleNoSuchFunction");
    // The error number comes from the system, so only its presence is checked, not its value.
    EXPECT_NE(e.OSErrorCode(), 0);
    EXPECT_FALSE(e.OSErrorText().empty());
    EXPECT_EQ(std::string(e.what()), e.Title() + ": " + e.OSErrorText());
  }
}

TEST(WinSockBinding, LibraryStaysStartedWhileStacksComeAndGo) {
  { TIdStackWindows first; }
  // The first stack is already destroyed here; its destructor must not have shut the library down.
  EXPECT_TRUE(WinSockLibraryStarted());
  TIdStackWindows second;
  EXPECT_FALSE(second.QueryLocalHostName().empty());
}

TEST_F(StackTest, IPv6LookupsUseTheResolverOfTheSocketLibrary) {
  // Current systems no longer ship the separate resolver library; the socket library's
  // own resolver must have been found instead.
  ASSERT_TRUE(IPv6ResolverAvailable());
  // Literals go through the resolver too, and the result is in upper case with all eight groups.
  EXPECT_EQ(Stack().LookupHostAddress("::1", Id_IPv6), "0:0:0:0:0:0:0:1");
  EXPECT_EQ(Stack().LookupHostAddress("fe80::2aa:ff:fe28:9c5a", Id_IPv6), "FE80:0:0:0:2AA:FF:FE28:9C5A");
  if (brondle::test::ScriptedServer::IPv6Available()) {
    EXPECT_TRUE(Stack().HasIPv6Support());
  }
}
