#include "auth/IdAuthentication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"

using namespace brondle;

namespace {

std::vector<std::string> Lines(const TStringList& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

void Challenge(TIdAuthentication& AAuth, std::initializer_list<const char*> AValues) {
  TStringList lines;
  for (const char* value : AValues) lines.Add(value);
  AAuth.SetChallengeLines(lines);
}

class TIdTestScheme : public TIdBasicAuthentication {
 public:
  static constexpr char ClassName[] = "TIdTestScheme";
};

}  // namespace

TEST(TIdBasicAuthentication, ReadsTheRealmAndAsksForMissingCredentials) {
  TIdBasicAuthentication auth;
  Challenge(auth, {"Digest realm=\"other\"", "Basic realm=\"Staff Only\""});
  EXPECT_EQ(auth.NextAction(), aaAskUser);
  EXPECT_EQ(auth.Realm, "Staff Only");
  EXPECT_EQ(auth.AuthValues.ValueOf("realm"), "\"Staff Only\"");

  auth.SetUserName("alice");
  EXPECT_EQ(auth.NextAction(), aaSendRequest);
  EXPECT_EQ(auth.StepCount(), 1);
  EXPECT_EQ(auth.StepIndex(), 0);  // never reaches StepCount: Basic never counts as completed
}

TEST(TIdBasicAuthentication, SplitsParametersAtCommaAndSpaceOnly) {
  struct Case {
    const char* Challenge;
    std::vector<std::string> Params;
    const char* Realm;
  };
  const Case cases[] = {
      {"Basic realm=\"r\", charset=\"UTF-8\"", {"realm: \"r\"", "charset: \"UTF-8\""}, "r"},
      {"Basic realm=\"r\",charset=\"UTF-8\"", {"realm: \"r\",charset=\"UTF-8\""}, "r\",charset=\"UTF-8"},
      {"basic realm=\"r\"", {}, ""},  // the scheme word is matched case-sensitively
      {"Basic", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Challenge);
    TIdBasicAuthentication auth;
    Challenge(auth, {c.Challenge});
    auth.NextAction();
    EXPECT_EQ(Lines(auth.AuthValues), c.Params);
    EXPECT_EQ(auth.Realm, c.Realm);
  }
}

TEST(TIdBasicAuthentication, CredentialsAreUserColonPasswordInBase64) {
  TIdBasicAuthentication auth;
  EXPECT_EQ(auth.CredentialsValue(), "Basic Og==");
  auth.SetUserName("Aladdin");
  auth.SetPassword("open sesame");
  EXPECT_EQ(auth.UserName(), "Aladdin");
  EXPECT_EQ(auth.Password(), "open sesame");
  EXPECT_EQ(auth.CredentialsValue(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  auth.SetPassword("");  // an empty value removes the line, the colon stays
  EXPECT_EQ(auth.AuthValues.Count(), 1);
  EXPECT_EQ(auth.CredentialsValue(), "Basic QWxhZGRpbjo=");
}

TEST(TIdAuthentication, ChallengeForMatchesTheSchemeAtTheStart) {
  TIdBasicAuthentication auth;
  EXPECT_EQ(auth.ChallengeFor("Basic"), "");  // no challenge lines yet
  Challenge(auth, {"NotBasic x", "Basic a=1", "Basic b=2"});
  EXPECT_EQ(auth.ChallengeFor("Basic"), "Basic a=1");
  EXPECT_EQ(auth.ChallengeFor("basic"), "");
}

TEST(AuthSchemeRegistry, KnowsBasicFromTheStartIgnoringCase) {
  for (const char* name : {"Basic", "basic", "BASIC"}) {
    SCOPED_TRACE(name);
    const TIdAuthenticationClass found = FindAuthScheme(name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, AuthenticationClassOf<TIdBasicAuthentication>());
    EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(found->Create().get()), nullptr);
  }
  EXPECT_EQ(FindAuthScheme("Digest"), nullptr);
}

TEST(AuthSchemeRegistry, RefusesANameTwice) {
  for (const char* name : {"Basic", "bAsIc"}) {
    SCOPED_TRACE(name);
    try {
      RegisterAuthScheme(name, AuthenticationClassOf<TIdTestScheme>());
      FAIL() << "registered twice";
    } catch (const EIdAlreadyRegisteredAuthenticationMethod& E) {
      EXPECT_STREQ(E.what(),
                   "This authentication method is already registered with class name "
                   "TIdBasicAuthentication.");
    }
  }
  RegisterAuthScheme("X-Test-Scheme", AuthenticationClassOf<TIdTestScheme>());
  EXPECT_EQ(FindAuthScheme("x-test-scheme"), AuthenticationClassOf<TIdTestScheme>());
  EXPECT_THROW(RegisterAuthScheme("X-TEST-SCHEME", AuthenticationClassOf<TIdBasicAuthentication>()),
               EIdAlreadyRegisteredAuthenticationMethod);
}
