/*
 * Turns address text into numbers and those into network-order bytes. ParseAddress first asks the
 * stack for a canonical IPv6 form and reads the groups from it; only when that comes back empty
 * does it try the IPv4 parser, which takes short forms and mixed number bases. ToNetworkBytes then
 * chooses the layout by AddressKind.
 */
#include "stack/IdIPAddress.h"

#include <string_view>

#include "platform/IntegerText.h"
#include "stack/IdStack.h"

namespace brondle {

namespace {

constexpr int kIPv4Bytes = 4;
// More dot-separated numbers than bytes would push the first ones out of the value.
constexpr int kMaxIPv4Parts = 4;

// Reads one dotted part: "0x" hexadecimal, leading-zero octal, otherwise decimal. The value
// wraps modulo 2^64, which keeps the low bytes that the caller cuts it to.
bool ReadPart(std::string_view APart, uint64_t& VValue) {
  // APart must not be empty, since its first character is read below without a test; ParseIPv4
  // leaves its loop before passing an empty part.
  unsigned base = 10;
  if (APart.size() >= 2 && APart[0] == '0' && APart[1] == 'x') {
    base = 16;
    APart.remove_prefix(2);
    if (APart.empty()) return false;
  } else if (APart[0] == '0' && APart.find_first_not_of("01234567") == std::string_view::npos) {
    // Octal needs every digit to be 0 to 7: "010" gives 8, while "09" stays decimal and gives 9.
    base = 8;
  }
  uint64_t value = 0;
  for (char c : APart) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    value = value * base + static_cast<unsigned>(digit);
  }
  VValue = value;
  return true;
}

bool ParseIPv4(const std::string& AText, uint32_t& VValue) {
  std::string_view rest(AText);
  uint64_t value = 0;
  int remaining = kIPv4Bytes;
  int parts = 0;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    const bool last = dot == std::string_view::npos;
    if (part.empty()) break;
    if (++parts > kMaxIPv4Parts) return false;
    uint64_t number;
    if (!ReadPart(part, number)) return false;
    // The last part fills all bytes still open. In "10.1" the 10 takes one byte and the 1 takes
    // three, giving 0x0A000001. A number too big for its bytes is cut by the mask, so "256.1"
    // becomes 0.0.0.1.
    const int fills = (last && remaining > 1) ? remaining : 1;
    const uint64_t mask = fills >= kIPv4Bytes ? 0xFFFFFFFFull : ((1ull << (8 * fills)) - 1);
    value = (value << (8 * fills)) + (number & mask);
    remaining -= fills;
    if (last) break;
    rest = rest.substr(dot + 1);
  }
  VValue = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::unique_ptr<TIdIPAddress> TIdIPAddress::ParseAddress(const std::string& AText) {
  const std::string canonical = TIdStack::CanonicalIPv6(AText);
  if (!canonical.empty()) {
    auto address = std::make_unique<TIdIPAddress>();
    address->AddressKind = Id_IPv6;
    std::string_view rest(canonical);
    // Groups are filled from left to right, so the first one in the text is the most significant;
    // after the last colon-free piece rest is empty.
    for (auto& group : address->IPv6Groups) {
      const size_t colon = rest.find(':');
      group = static_cast<uint16_t>(ParseDigits(rest.substr(0, colon), 16, 0xFFFF).value_or(0));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return address;
  }
  uint32_t value = 0;
  if (!ParseIPv4(AText, value)) return nullptr;
  auto address = std::make_unique<TIdIPAddress>();
  address->AddressKind = Id_IPv4;
  address->IPv4Value = value;
  return address;
}

TBytes TIdIPAddress::ToNetworkBytes() const {
  TBytes bytes;
  if (AddressKind == Id_IPv6) {
    bytes.reserve(IPv6Groups.size() * 2);
    for (uint16_t group : IPv6Groups) {
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group & 0xFF));
    }
    return bytes;
  }
  // The shift runs 24, 16, 8, 0, so 0x0A000001 comes out as 10, 0, 0, 1.
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>((IPv4Value >> shift) & 0xFF));
  }
  return bytes;
}

}  // namespace brondle
