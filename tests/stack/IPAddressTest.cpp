#include "stack/IdIPAddress.h"

#include <gtest/gtest.h>

#include <string>

using namespace brondle;

TEST(IPAddressParse, ReadsClassicIPv4Forms) {
  struct Case {
    const char* Text;
    uint32_t Want;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001}, {"127.1", 0x7F000001},      {"0x7f.1", 0x7F000001},          {"017.0.0.1", 0x0F000001},
      {"10.1.2", 0x0A010002},    {"2130706433", 0x7F000001}, {"0x7F000001", 0x7F000001},      {"", 0},
      {"08.0.0.1", 0x08000001},  {"1.2..9", 0x0102},         {"255.255.255.255", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto address = TIdIPAddress::ParseAddress(c.Text);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->AddressKind, Id_IPv4);
    EXPECT_EQ(address->IPv4Value, c.Want);
  }
}

TEST(IPAddressParse, RefusesTextsThatAreNoAddress) {
  for (const char* text : {"1.2.x.4", "0x.1", "0xg.1", "1.2.3.4.5", "host.example", "1:2:3", "-1.2.3.4"}) {
    EXPECT_EQ(TIdIPAddress::ParseAddress(text), nullptr) << text;
  }
}

TEST(IPAddressParse, ReadsIPv6Groups) {
  auto loopback = TIdIPAddress::ParseAddress("::1");
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(loopback->AddressKind, Id_IPv6);
  EXPECT_EQ(loopback->IPv6Groups, (std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  auto mapped = TIdIPAddress::ParseAddress("::ffff:10.0.0.1");
  ASSERT_NE(mapped, nullptr);
  // The dotted tail fills the last two groups, two bytes each: 10.0 gives 0x0A00 and 0.1 gives
  // 0x0001.
  EXPECT_EQ(mapped->IPv6Groups, (std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0xFFFF, 0x0A00, 0x0001}));
}

TEST(IPAddressBytes, AreInNetworkOrder) {
  EXPECT_EQ(TIdIPAddress::ParseAddress("10.0.0.1")->ToNetworkBytes(), (TBytes{10, 0, 0, 1}));
  EXPECT_EQ(TIdIPAddress::ParseAddress("fe80::1:abcd")->ToNetworkBytes(),
            (TBytes{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD}));
  // A default address counts as IPv4, hence four zero bytes and not sixteen.
  EXPECT_EQ(TIdIPAddress().ToNetworkBytes(), (TBytes{0, 0, 0, 0}));
}
