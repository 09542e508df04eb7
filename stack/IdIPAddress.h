#pragma once

// An IPv4 or IPv6 address in numeric form, parsed from text and given back as bytes in
// network order (the SOCKS client puts addresses into its requests this way).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/IdGlobal.h"

namespace brondle {

class TIdIPAddress {
 public:
  TIdIPAddress() = default;

  // IPv6 first, then IPv4 in its classic short forms (10.1 is 10.0.0.1; octal and 0x parts).
  // nullptr when the text is neither.
  static std::unique_ptr<TIdIPAddress> ParseAddress(const std::string& AText);

  // 4 bytes for IPv4, 16 for IPv6, most significant first.
  TBytes ToNetworkBytes() const;

  uint32_t IPv4Value = 0;  // first address byte in the most significant position
  TIdIPVersion AddressKind = Id_IPv4;
  std::array<uint16_t, 8> IPv6Groups{};
};

}  // namespace brondle
