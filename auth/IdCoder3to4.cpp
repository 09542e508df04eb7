#include "auth/IdCoder3to4.h"

#include <algorithm>

#include "core/IdException.h"

namespace brondle {

namespace {

constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupChars = 4;
constexpr uint8_t kSixBits = 63;

}  // namespace

std::string TIdEncoder3to4::Encode(TIdStreamRandomAccess& ASource, int64_t AMaxCount) {
  const int64_t available = ASource.Size() - ASource.Position();
  const int64_t count = std::min(available, AMaxCount);
  // Also covers a position past the end, where available is negative.
  if (count < 1) return std::string();
  TBytes data;
  // A stream that delivers less than it announced is encoded as far as it went.
  const int64_t got = ASource.ReadInto(data, count, TIdShortRead::Answers, 0);
  data.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return EncodeBytes(data);
}

std::string TIdEncoder3to4::EncodeBytes(const TBytes& AData) const {
  const size_t n = AData.size();
  if (n == 0) return std::string();
  const size_t expected = (n + 2) / kGroupBytes * kGroupChars;
  const auto table = [&](unsigned v) { return v < FCodingTable.size() ? FCodingTable[v] : '\0'; };

  std::string out(expected, '\0');
  size_t outPos = 0;
  for (size_t in = 0; in < n; in += kGroupBytes) {
    if (expected - outPos < kGroupChars) {
      throw EIdException("TIdEncoder3to4.Encode: Calculated length exceeded (expected " + std::to_string(expected) +
                         ", about to go " + std::to_string(outPos + kGroupChars) + " at offset " + std::to_string(in) +
                         " of " + std::to_string(n));
    }
    const size_t inGroup = std::min(kGroupBytes, n - in);
    const unsigned b1 = AData[in];
    const unsigned b2 = inGroup > 1 ? AData[in + 1] : 0;
    const unsigned b3 = inGroup > 2 ? AData[in + 2] : 0;
    out[outPos] = table(b1 >> 2);
    out[outPos + 1] = table(((b1 << 4) | (b2 >> 4)) & kSixBits);
    out[outPos + 2] = inGroup > 1 ? table(((b2 << 2) | (b3 >> 6)) & kSixBits) : FillChar;
    out[outPos + 3] = inGroup > 2 ? table(b3 & kSixBits) : FillChar;
    outPos += kGroupChars;
  }
  if (outPos != expected) {
    throw EIdException("TIdEncoder3to4.Encode: Calculated length not met (expected " + std::to_string(expected) +
                       ", finished at " + std::to_string(outPos + kGroupChars) + ", Bufsize = " + std::to_string(n));
  }
  return out;
}

void TIdDecoder4to3::BuildDecodeTable(const std::string& ACodingTable, TIdDecodeTable& ATable) {
  ATable.fill(IdDecodeNotInTable);
  for (size_t i = 0; i < ACodingTable.size(); ++i) {
    const auto byte = static_cast<uint8_t>(ACodingTable[i]);
    // NUL and bytes beyond the table are skipped; if a character occurs twice, its later position
    // wins.
    if (byte > 0 && byte < IdDecodeTableSize) ATable[byte] = static_cast<uint8_t>(i);
  }
}

int64_t TIdDecoder4to3::DecodeText(const std::string& AText, int AStart, int64_t ACount) {
  if (AText.empty()) return 0;
  const bool all = ACount == -1;
  size_t size =
      all ? AText.size() / kGroupChars * kGroupBytes : static_cast<size_t>((std::max<int64_t>(ACount, 0) + 2) / 3 * 3);
  TBytes out(size, 0);
  // Bytes outside the table's range count like characters missing from it.
  const auto lookup = [&](char c) -> uint32_t {
    const auto byte = static_cast<uint8_t>(c);
    return byte < IdDecodeTableSize ? FDecodeTable[byte] : IdDecodeNotInTable;
  };

  size_t outPos = 0;
  size_t pos = AStart > 0 ? static_cast<size_t>(AStart - 1) : 0;
  while (pos + kGroupChars <= AText.size() && outPos + kGroupBytes <= size) {
    const char* group = AText.data() + pos;
    const uint32_t value =
        ((lookup(group[0]) << 18) | (lookup(group[1]) << 12) | (lookup(group[2]) << 6) | lookup(group[3])) & 0xFFFFFFu;
    out[outPos] = static_cast<uint8_t>(value >> 16);
    out[outPos + 1] = static_cast<uint8_t>(value >> 8);
    out[outPos + 2] = static_cast<uint8_t>(value);
    outPos += kGroupBytes;
    pos += kGroupChars;
    if (all) {
      if (group[2] == FillChar) {
        size -= 2;
        break;
      }
      if (group[3] == FillChar) {
        size -= 1;
        break;
      }
    } else if (outPos >= static_cast<size_t>(ACount)) {
      break;
    }
  }
  if (!all) size = std::min(size, static_cast<size_t>(std::max<int64_t>(ACount, 0)));
  out.resize(size);
  if (FTarget != nullptr && !out.empty()) FTarget->WriteByteArray(out, -1);
  return static_cast<int64_t>(out.size());
}

}  // namespace brondle
