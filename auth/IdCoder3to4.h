#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "auth/IdCoder.h"

namespace brondle {

// Byte values 1..127 that a reverse table covers; its slot 0 is unused.
constexpr size_t IdDecodeTableSize = 128;
// Reverse-table entry of a byte that is not in the coding table.
constexpr uint8_t IdDecodeNotInTable = 255;

using TIdDecodeTable = std::array<uint8_t, IdDecodeTableSize>;

// Every three bytes become four characters of CodingTable; an incomplete last group
// is filled up with FillChar.
class TIdEncoder3to4 : public TIdEncoder {
 public:
  explicit TIdEncoder3to4(TComponent* AOwner = nullptr) : TIdEncoder(AOwner) {}

  std::string Encode(TIdStreamRandomAccess& ASource, int64_t AMaxCount) override;
  // The 3-to-4 step on a whole array.
  std::string EncodeBytes(const TBytes& AData) const;

  const std::string& CodingTable() const { return FCodingTable; }
  char FillChar = '\0';

 protected:
  std::string FCodingTable;
};

// Every four characters become three bytes, looked up in a reverse table.
class TIdDecoder4to3 : public TIdDecoder {
 public:
  explicit TIdDecoder4to3(TComponent* AOwner = nullptr) : TIdDecoder(AOwner) { FDecodeTable.fill(IdDecodeNotInTable); }

  int64_t DecodeText(const std::string& AText, int AStart, int64_t ACount) override;

  // Reverse table of ACodingTable: byte value -> 6-bit value, 255 where absent.
  static void BuildDecodeTable(const std::string& ACodingTable, TIdDecodeTable& ATable);

  char FillChar = '\0';

 protected:
  TIdDecodeTable FDecodeTable{};
};

}  // namespace brondle
