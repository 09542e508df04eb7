/*
 * Composes the message of a Windows socket library failure before its base is constructed, while
 * the title and the system's text stay readable on their own.
 */
#include "core/IdException.h"

namespace brondle {

namespace {

std::string WinsockStubMessage(int32_t AErrorCode, const std::string& ATitle, const std::string& AOSErrorText) {
  if (AErrorCode == 0) return ATitle;
  return ATitle + ": " + AOSErrorText;
}

}  // namespace

// The base copies AMsg first; only then does the title take it by move.
EIdWinsockStubError::EIdWinsockStubError(std::string AMsg) : EIdRaising(AMsg), FTitle(std::move(AMsg)) {}

EIdWinsockStubError::EIdWinsockStubError(int32_t AErrorCode, std::string ATitle, std::string AOSErrorText)
    : EIdRaising(WinsockStubMessage(AErrorCode, ATitle, AOSErrorText)),
      FWin32Error(AErrorCode),
      FWin32ErrorMessage(std::move(AOSErrorText)),
      FTitle(std::move(ATitle)) {}

}  // namespace brondle
