/*
 * Cuts and searches byte text, recognises integer syntax, fills message placeholders, moves
 * numbers and text in and out of byte arrays, and reads a millisecond clock. No function keeps
 * state between calls, so they can be called in any order. TakeToken picks one of two searches and
 * relies on both answering 0 for a miss. IsIntegerText lets SplitIntegerText strip sign and prefix
 * before the digits are parsed. The fixed-size reads and stores and CopyByteRange pass through
 * CheckByteRange before memory is touched, while TextFromBytes checks its own start and clamps its
 * count.
 */
#include "core/IdGlobal.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "core/IdException.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

// Text is 8-bit bytes with no lead bytes, so a plain byte-substring search finds exactly
// the occurrences a character-aware one would.
size_t PlainSearch(std::string_view ANeedle, std::string_view AHaystack) {
  if (ANeedle.empty()) return 0;
  const size_t At = AHaystack.find(ANeedle);
  return At == std::string_view::npos ? 0 : At + 1;
}

// Equivalent to searching upper-cased copies of both texts (ASCII letters only), without
// making them: folding keeps every length, so the position applies to the original.
size_t FoldedSearch(std::string_view ANeedle, std::string_view AHaystack) {
  if (ANeedle.empty() || ANeedle.size() > AHaystack.size()) return 0;
  // The size test above keeps this unsigned subtraction from wrapping. Searching "cd" in "ABCD"
  // gives Last = 2; the match at index 2 is returned as position 3.
  const size_t Last = AHaystack.size() - ANeedle.size();
  const char First = UpperAscii(ANeedle[0]);
  for (size_t I = 0; I <= Last; ++I) {
    if (UpperAscii(AHaystack[I]) != First) continue;
    size_t J = 1;
    while (J < ANeedle.size() && UpperAscii(AHaystack[I + J]) == UpperAscii(ANeedle[J])) ++J;
    if (J == ANeedle.size()) return I + 1;
  }
  return 0;
}

bool IsOctalDigit(char C) { return C >= '0' && C <= '7'; }

// Guards the raw byte copies: a range outside the array would overrun memory.
void CheckByteRange(const TBytes& ABytes, int64_t AIndex, int64_t ACount) {
  // Both values are known to be non-negative when they are added, so the unsigned sum cannot wrap
  // even for two very large counts.
  if (AIndex < 0 || ACount < 0 || static_cast<uint64_t>(AIndex) + static_cast<uint64_t>(ACount) > ABytes.size()) {
    EIdException::ThrowNew(RSIdException::IndexOutOfBounds);
  }
}

template <class T>
TBytes BytesOf(T AValue) {
  TBytes Result(sizeof(T));
  std::memcpy(Result.data(), &AValue, sizeof(T));
  return Result;
}

}  // namespace

std::string TakeToken(std::string& AInput, std::string_view ADelim, bool ARemove, bool ACaseSensitive) {
  // A NUL delimiter is searched for as a plain byte: nothing to fold.
  const bool Plain = ACaseSensitive || (ADelim.size() == 1 && ADelim[0] == '\0');
  const size_t Pos = Plain ? FindText(ADelim, AInput) : FoldedSearch(ADelim, AInput);
  if (Pos == 0) {
    std::string Result;
    if (ARemove) {
      // The swap hands over the whole text without copying it and leaves AInput empty.
      Result.swap(AInput);
    } else {
      Result = AInput;
    }
    return Result;
  }
  // Copied out before the erase below destroys it. With "a=b" and "=", Pos is 2: the result is
  // "a", two bytes are erased and AInput becomes "b".
  std::string Result(AInput, 0, Pos - 1);
  if (ARemove) AInput.erase(0, Pos - 1 + ADelim.size());
  return Result;
}

size_t FindText(std::string_view ANeedle, std::string_view AHaystack) { return PlainSearch(ANeedle, AHaystack); }

bool CharIsInSet(std::string_view AString, int64_t ACharPos, std::string_view ASet) {
  EIdException::ThrowWhen(ACharPos < 1, RSIdException::InvalidCharPos);
  if (static_cast<uint64_t>(ACharPos) > AString.size()) return false;
  return ASet.find(AString[static_cast<size_t>(ACharPos) - 1]) != std::string_view::npos;
}

bool IsHexText(std::string_view AText) {
  for (char C : AText) {
    if (HexDigitValue(C) < 0) return false;
  }
  return true;
}

bool IsOctalText(std::string_view AText) {
  for (char C : AText) {
    if (!IsOctalDigit(C)) return false;
  }
  return true;
}

// Digits is a view into the caller's text, so that text must outlive the result. "-0x1F" gives
// Negative, Base 16 and Digits "1F"; a lone "0" stays decimal, and "0x" with nothing after it
// gives nullopt.
std::optional<TIdIntegerSyntax> SplitIntegerText(std::string_view AText) {
  TIdIntegerSyntax Result;
  if (!AText.empty() && (AText[0] == '+' || AText[0] == '-')) {
    Result.Negative = AText[0] == '-';
    AText.remove_prefix(1);
  }
  if (!AText.empty() && AText[0] == '$') {
    Result.Base = 16;
    AText.remove_prefix(1);
  } else if (AText.size() >= 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
    Result.Base = 16;
    AText.remove_prefix(2);
  }
  if (AText.empty()) return std::nullopt;
  Result.Digits = AText;
  return Result;
}

bool IsIntegerText(std::string_view AText) {
  const std::optional<TIdIntegerSyntax> Parts = SplitIntegerText(TrimLeftView(AText, TIdTrimSet::Space));
  if (!Parts) return false;
  // Hexadecimal is read as the 64-bit pattern, so any value of up to 64 bits converts.
  if (Parts->Base == 16) return ParseDigits(Parts->Digits, 16).has_value();
  // The limit depends on the sign: 9223372036854775808 is one too large as a positive number but
  // fits after a minus.
  return ParseDigits(Parts->Digits, 10, Parts->MagnitudeLimit()).has_value();
}

namespace detail {

// Arguments are appended without being scanned again, so a percent sign inside one is never taken
// as a placeholder. "%s of %d%%" with "3" and "8" gives "3 of 8%".
std::string FormatWith(std::string_view AFormat, const std::string* AArgs, size_t ACount) {
  std::string Result;
  Result.reserve(AFormat.size() + 16 * ACount);
  size_t Next = 0;
  for (size_t I = 0; I < AFormat.size(); ++I) {
    const char C = AFormat[I];
    if (C != '%' || I + 1 == AFormat.size()) {
      Result += C;
      continue;
    }
    const char Conv = AFormat[I + 1];
    if (Conv == '%') {
      Result += '%';
      ++I;
    } else if ((Conv == 's' || Conv == 'd') && Next < ACount) {
      Result += AArgs[Next++];
      ++I;
    } else {
      // Only the percent sign is written here; the next pass copies the character after it as
      // ordinary text, so "%x" comes out unchanged.
      Result += C;
    }
  }
  return Result;
}

}  // namespace detail

TBytes BytesFromText(std::string_view AText, TIdByteEncoding AEncoding) {
  EIdException::ThrowWhen(AEncoding == beNone, RSIdException::NoEncodingSpecified);
  return TBytes(AText.begin(), AText.end());
}

TBytes BytesFromInt32(int32_t AValue) { return BytesOf(AValue); }
TBytes BytesFromUInt16(uint16_t AValue) { return BytesOf(AValue); }
TBytes BytesFromUInt32(uint32_t AValue) { return BytesOf(AValue); }

// Reads the first four bytes in the processor's memory order and ignores the rest; a shorter array
// raises.
int32_t Int32FromBytes(const TBytes& ABytes) {
  CheckByteRange(ABytes, 0, sizeof(int32_t));
  int32_t Result;
  std::memcpy(&Result, ABytes.data(), sizeof(Result));
  return Result;
}

void StoreUInt32(TBytes& ABytes, uint32_t AValue) {
  CheckByteRange(ABytes, 0, sizeof(uint32_t));
  std::memcpy(ABytes.data(), &AValue, sizeof(AValue));
}

std::string TextFromBytes(const TBytes& ABytes, int64_t AStart, int64_t AMaxCount) {
  const int64_t Length = static_cast<int64_t>(ABytes.size());
  // For an empty array the permitted range would be 0 to -1 and reject even a start of 0, hence
  // the exemption.
  if (!(Length == 0 && AStart == 0)) {
    EIdException::ThrowOutsideRange(AStart, 0, Length - 1, RSIdException::IndexOutOfBounds);
  }
  // Ten bytes read from 7 with a maximum of 5 give 3. A negative maximum ends up as empty text.
  const int64_t Count = MinOf(Length - AStart, AMaxCount);
  if (Count <= 0) return {};
  return std::string(reinterpret_cast<const char*>(ABytes.data()) + AStart, static_cast<size_t>(Count));
}

// The destination is never lengthened, so it must already have room. Both ranges are checked
// before the first byte is written, so a failure leaves it unchanged.
void CopyByteRange(const TBytes& ASource, int64_t ASourceIndex, TBytes& ADest, int64_t ADestIndex, int64_t ACount) {
  CheckByteRange(ASource, ASourceIndex, ACount);
  CheckByteRange(ADest, ADestIndex, ACount);
  // An empty array may have a null data pointer, which memmove must not be given even for zero
  // bytes.
  if (ACount == 0) return;
  std::memmove(ADest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ACount));
}

void AppendByteArray(TBytes& ABytes, const TBytes& AOther) {
  // Sized before the copy so that appending an array to itself reads the old bytes.
  const size_t OldLength = ABytes.size();
  const size_t Count = AOther.size();
  if (Count == 0) return;
  ABytes.resize(OldLength + Count);
  // AOther's pointer is fetched only after the resize, which may have moved the storage if both
  // names refer to the same array.
  std::memmove(ABytes.data() + OldLength, AOther.data(), Count);
}

uint32_t TickCountMs() {
  const auto Since = std::chrono::steady_clock::now().time_since_epoch();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Since).count();
  // Keeps the low 32 bits, which start over about every 49.7 days. The clock's starting point is
  // unspecified, so only differences between two readings mean anything.
  return static_cast<uint32_t>(static_cast<uint64_t>(Ms));
}

uint32_t TicksElapsed(uint32_t AOldTick, uint32_t ANewTick) {
  if (ANewTick >= AOldTick) return ANewTick - AOldTick;
  return (std::numeric_limits<uint32_t>::max() - AOldTick) + ANewTick;
}

void SleepMs(uint32_t AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

}  // namespace brondle
