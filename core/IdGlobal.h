#pragma once

// The library's shared vocabulary: the byte array network data travels in, the text and
// byte helpers every parser rests on, the millisecond tick counter behind timeouts, and
// the timeout and line constants of the connection layer.
//
// Text is bytes: one character is one byte and nothing is ever converted. Positions
// returned by the named search helpers are 1-based with 0 meaning "not found".

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/Streams.h"

namespace brondle {

using TBytes = std::vector<uint8_t>;

enum TIdByteEncoding { beNone = 0, beEightBit = 1 };

// What a line read does with a line longer than the permitted length.
enum TIdMaxLineAction { maException = 0, maSplit = 1 };

enum TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };
inline constexpr TIdIPVersion IdDefaultIPVersion = Id_IPv4;

// Timeouts are milliseconds; any value of 0 or more is a limit. A handler's ReadTimeout
// of 0 also means "no limit" and is turned into TimeoutNever where it is applied.
inline constexpr int32_t TimeoutFromSetting = -1;  // use the handler's ReadTimeout
inline constexpr int32_t TimeoutNever = -2;        // wait without limit

inline constexpr char CR = '\r';
inline constexpr char LF = '\n';
inline constexpr std::string_view EOL = "\r\n";                    // written after every line
inline constexpr std::string_view IdDefaultLineTerminator = "\n";  // a CR before it is dropped by the reader

inline constexpr int32_t IdMaxLineLengthDefault = 16384;

// Bounds on what a peer, or a file, can make the library hold. Past one of them the work
// ends in a failure (or, for cookies, the surplus is dropped); nothing grows without end.
// An HTTP answer's bounds are the client's to set (http/IdHTTPLimits.h).
// Cookies filed from one response; the ones after these are ignored.
inline constexpr int32_t IdMaxCookiesPerResponse = 50;
// Cookies kept for one site and in all; past either, the least recently used one goes.
inline constexpr int32_t IdMaxCookiesPerDomain = 180;
inline constexpr int32_t IdMaxCookiesTotal = 3000;
// The first line of a URL file.
inline constexpr int32_t IdMaxUrlFileLineBytes = 64 * 1024;
inline constexpr int32_t IdRecvBufferSizeDefault = 32768;
inline constexpr int32_t IdSendBufferSizeDefault = 32768;
inline constexpr int32_t IdDefaultReadTimeout = 0;
inline constexpr int32_t IdDefaultConnectTimeout = 0;
// Callers pass this as a count to mean "up to the end".
inline constexpr int32_t IdMaxInt = 0x7FFFFFFF;

// ---- Text -----------------------------------------------------------------------------

// Cuts AInput at the first occurrence of ADelim and returns the part before it (all of
// AInput when the delimiter does not occur). With ARemove, AInput keeps only the part
// after the delimiter (nothing when it did not occur). The case-insensitive search folds
// ASCII letters only, and the returned bytes are those of the input as they stand.
std::string TakeToken(std::string& AInput, std::string_view ADelim, bool ARemove = true, bool ACaseSensitive = true);

// Position of the first occurrence of ANeedle in AHaystack (first byte = 1), 0 when it
// does not occur; an empty needle is never found.
size_t FindText(std::string_view ANeedle, std::string_view AHaystack);

// ASCII case folding: the texts compared on the download road are ASCII.
inline bool SameTextNoCase(std::string_view A, std::string_view B) { return SameTextAscii(A, B); }

// Zero-based index of the first element equal to AValue, -1 when none.
template <class TList>
int IndexOfText(std::string_view AValue, const TList& AList, bool ACaseSensitive = true) {
  int Index = 0;
  for (const auto& Item : AList) {
    const std::string_view Text(Item);
    if (ACaseSensitive ? Text == AValue : SameTextNoCase(Text, AValue)) return Index;
    ++Index;
  }
  return -1;
}
inline int IndexOfText(std::string_view AValue, std::initializer_list<std::string_view> AList,
                       bool ACaseSensitive = true) {
  return IndexOfText<std::initializer_list<std::string_view>>(AValue, AList, ACaseSensitive);
}

// True when the byte at ACharPos (first = 1) is one of the bytes of ASet; false beyond
// the end. A position below 1 raises EIdException.
bool CharIsInSet(std::string_view AString, int64_t ACharPos, std::string_view ASet);

inline std::string ChooseText(bool AFlag, std::string_view A, std::string_view B) { return std::string(AFlag ? A : B); }

bool IsHexText(std::string_view AText);    // true for the empty text
bool IsOctalText(std::string_view AText);  // true for the empty text
// The platform's integer syntax cut into its parts: an optional sign, then decimal digits, or
// hexadecimal digits after "$" or "0x". The digits are not checked; nullopt when there are none.
struct TIdIntegerSyntax {
  bool Negative = false;
  int Base = 10;
  std::string_view Digits;
  // The largest magnitude a signed 64-bit value of this sign can have.
  uint64_t MagnitudeLimit() const { return Negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1; }
};
std::optional<TIdIntegerSyntax> SplitIntegerText(std::string_view AText);

// True when the whole text is a signed 64-bit integer: leading blanks, an optional sign,
// then decimal digits or hexadecimal digits after "$" or "0x".
bool IsIntegerText(std::string_view AText);

constexpr int64_t MinOf(int64_t A, int64_t B) { return A < B ? A : B; }

// ---- Message formatting ---------------------------------------------------------------

namespace detail {
template <class T>
std::string FormatArgText(const T& AValue) {
  if constexpr (std::is_same_v<T, char>) {
    return std::string(1, AValue);
  } else if constexpr (std::is_same_v<T, bool>) {
    return AValue ? "True" : "False";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(AValue));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(AValue);
  } else {
    return std::string(std::string_view(AValue));
  }
}
std::string FormatWith(std::string_view AFormat, const std::string* AArgs, size_t ACount);
}  // namespace detail

// Fills the placeholders of a message text in order: %s and %d each take the next
// argument as text (numbers in decimal), %% gives a percent sign. A placeholder without
// an argument is kept as it stands.
template <class... TArgs>
std::string Format(std::string_view AFormat, const TArgs&... AArgs) {
  const std::array<std::string, sizeof...(TArgs)> Texts{detail::FormatArgText(AArgs)...};
  return detail::FormatWith(AFormat, Texts.data(), Texts.size());
}

// ---- Bytes ----------------------------------------------------------------------------

// Raises EIdException for beNone; otherwise the text's bytes unchanged.
TBytes BytesFromText(std::string_view AText, TIdByteEncoding AEncoding);

// Values in the processor's memory order; convert to network order first where needed.
TBytes BytesFromInt32(int32_t AValue);
TBytes BytesFromUInt16(uint16_t AValue);
TBytes BytesFromUInt32(uint32_t AValue);
int32_t Int32FromBytes(const TBytes& ABytes);
void StoreUInt32(TBytes& ABytes, uint32_t AValue);

// The min(length - AStart, AMaxCount) bytes from AStart (0 = first byte). AStart must
// lie inside the array, except that an empty array may be read from 0.
std::string TextFromBytes(const TBytes& ABytes, int64_t AStart = 0, int64_t AMaxCount = IdMaxInt);

// Copies ACount bytes as if through a temporary, so the ranges may overlap.
void CopyByteRange(const TBytes& ASource, int64_t ASourceIndex, TBytes& ADest, int64_t ADestIndex, int64_t ACount);
void AppendByteArray(TBytes& ABytes, const TBytes& AOther);

// ---- Time -----------------------------------------------------------------------------

// Monotonic milliseconds truncated to 32 bits: the value wraps around at 2^32.
uint32_t TickCountMs();
// Handles one wrap of the counter.
uint32_t TicksElapsed(uint32_t AOldTick, uint32_t ANewTick);
void SleepMs(uint32_t AMilliseconds);

// ---- Locks ----------------------------------------------------------------------------

// Re-entrant: the holding thread may acquire it again; each Release matches one Acquire.
// Declared only: the lock and the thread headers behind it are for the files that take one
// (platform/Sync.h).
class TCriticalSection;
using TIdCriticalSection = TCriticalSection;

// ---- Streams --------------------------------------------------------------------------

// Up to ACount bytes from the stream's position, exactly as many as were read. A count of
// 0 gives the empty text; a negative count reads to the end.
std::string ReadTextFromStream(TStream& AStream, int64_t ACount);

// An in-memory stream over a string's bytes, positioned at 0.
class TIdStringStream : public TStringStream {
 public:
  using TStringStream::TStringStream;
};

// Whether a stream read that gets fewer bytes than asked for raises, or answers the count it got.
enum class TIdShortRead : uint8_t { Raises, Answers };

// Lets the connection layer and the coders read and write an ordinary platform stream
// in TBytes and text. The concrete adapter is TIdStreamVCL.
class TIdStream {
 public:
  TIdStream() = default;
  TIdStream(const TIdStream&) = delete;
  TIdStream& operator=(const TIdStream&) = delete;
  virtual ~TIdStream() = default;

  // Reads up to ACount bytes (-1: to the end of the stream) into ABytes at AOffset,
  // lengthening ABytes to AOffset + ACount when it is shorter (never shortening it).
  // With TIdShortRead::Raises, reading fewer than ACount raises EIdException; the bytes read
  // stay in the array and the position has moved past them.
  virtual int64_t ReadInto(TBytes& ABytes, int64_t ACount, TIdShortRead AShort = TIdShortRead::Raises,
                           int64_t AOffset = 0) = 0;
  virtual void WriteText(std::string_view AText) = 0;
  // The first min(ACount, length) bytes, or all of them for -1.
  virtual void WriteByteArray(const TBytes& ABytes, int64_t ACount = -1) = 0;
  virtual void WriteTextLine(std::string_view AText) = 0;
};

// An adapter over a stream with a position and a size that callers may use directly.
class TIdStreamRandomAccess : public TIdStream {
 public:
  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t APosition) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t ASize) = 0;
};

// Holds the wrapped platform stream. The stream is the caller's unless the adapter was
// handed ownership of it.
class TIdStreamVCLBase : public TIdStreamRandomAccess {
 public:
  explicit TIdStreamVCLBase(TStream& AStream) : FStream(&AStream) {}
  explicit TIdStreamVCLBase(std::unique_ptr<TStream> AStream);

  TStream& VCLStream() const { return *FStream; }
  bool OwnsStream() const { return FOwnedStream != nullptr; }

  int64_t Position() override { return FStream->Position(); }
  void SetPosition(int64_t APosition) override { FStream->SetPosition(APosition); }
  int64_t Size() override { return FStream->Size(); }
  void SetSize(int64_t ASize) override { FStream->SetSize(ASize); }

 private:
  std::unique_ptr<TStream> FOwnedStream;
  TStream* FStream;
};

class TIdStreamVCLWin32 : public TIdStreamVCLBase {
 public:
  using TIdStreamVCLBase::TIdStreamVCLBase;
};

// Runs of bytes move in single block transfers: whole bodies pass through here.
class TIdStreamVCL : public TIdStreamVCLWin32 {
 public:
  // Wraps AStream; the caller keeps ownership.
  explicit TIdStreamVCL(TStream& AStream) : TIdStreamVCLWin32(AStream) {}
  // Wraps AStream and destroys it with the adapter.
  explicit TIdStreamVCL(std::unique_ptr<TStream> AStream) : TIdStreamVCLWin32(std::move(AStream)) {}

  int64_t ReadInto(TBytes& ABytes, int64_t ACount, TIdShortRead AShort = TIdShortRead::Raises,
                   int64_t AOffset = 0) override;
  void WriteText(std::string_view AText) override;
  void WriteByteArray(const TBytes& ABytes, int64_t ACount = -1) override;
  void WriteTextLine(std::string_view AText) override;
};

}  // namespace brondle
