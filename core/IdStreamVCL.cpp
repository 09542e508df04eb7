#include "core/IdGlobal.h"
#include "core/IdException.h"

namespace brondle {

namespace {

// Platform streams may hand over fewer bytes than asked before their end (a file read
// interrupted by a signal), so a run is complete only when a read returns nothing.
int64_t ReadRun(TStream& AStream, char* ADest, int64_t ACount) {
  int64_t Done = 0;
  while (Done < ACount) {
    const int64_t Got = AStream.Read(ADest + Done, ACount - Done);
    if (Got <= 0) break;
    Done += Got;
  }
  return Done;
}

int64_t BytesLeft(TStream& AStream) {
  const int64_t Left = AStream.Size() - AStream.Position();
  return Left > 0 ? Left : 0;
}

}  // namespace

std::string ReadTextFromStream(TStream& AStream, int64_t ACount) {
  if (ACount == 0) return {};
  // Sized by what the stream still holds, so a generous count costs no memory.
  const int64_t Left = BytesLeft(AStream);
  const int64_t Want = ACount < 0 ? Left : MinOf(ACount, Left);
  std::string Result(static_cast<size_t>(Want), '\0');
  const int64_t Got = ReadRun(AStream, Result.data(), Want);
  Result.resize(static_cast<size_t>(Got));
  return Result;
}

TIdStreamVCLBase::TIdStreamVCLBase(std::unique_ptr<TStream> AStream)
    : FOwnedStream(std::move(AStream)), FStream(FOwnedStream.get()) {
  EIdException::ThrowWhenAbsent(FStream, "No stream to wrap.");
}

int64_t TIdStreamVCL::ReadInto(TBytes& ABytes, int64_t ACount, TIdShortRead AShort, int64_t AOffset) {
  EIdException::ThrowWhen(AOffset < 0, RSIdException::IndexOutOfBounds);
  if (ACount < 0) ACount = BytesLeft(VCLStream());
  const uint64_t Needed = static_cast<uint64_t>(AOffset) + static_cast<uint64_t>(ACount);
  if (ABytes.size() < Needed) ABytes.resize(static_cast<size_t>(Needed));
  const int64_t Got = ACount == 0 ? 0 : ReadRun(VCLStream(), reinterpret_cast<char*>(ABytes.data()) + AOffset, ACount);
  EIdException::ThrowWhen(AShort == TIdShortRead::Raises && Got < ACount, RSIdException::NotEnoughBytesRead);
  return Got;
}

void TIdStreamVCL::WriteText(std::string_view AText) {
  if (!AText.empty()) VCLStream().WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

void TIdStreamVCL::WriteByteArray(const TBytes& ABytes, int64_t ACount) {
  const int64_t Length = static_cast<int64_t>(ABytes.size());
  const int64_t Count = ACount == -1 ? Length : MinOf(ACount, Length);
  if (Count > 0) VCLStream().WriteBuffer(ABytes.data(), Count);
}

void TIdStreamVCL::WriteTextLine(std::string_view AText) {
  WriteText(AText);
  WriteText(EOL);
}

}  // namespace brondle
