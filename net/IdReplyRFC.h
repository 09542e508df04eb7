#pragma once

// The reply form of protocols whose replies begin with a three-digit code: the code and "-"
// before every line but the last, the code and a blank before the last.

#include "net/IdReply.h"

namespace brondle {

class TIdReplyRFC : public TIdReply {
 public:
  using TIdReply::TIdReply;

  bool IsValidCode(const std::string& ACode) const override;
  TStringList& FormattedLines() override;
  void ParseLines(const TStringList& ALines) override;
  bool IsFinalLine(const std::string& ALine) const override;
  [[noreturn]] void RaiseReplyError() override;
  bool HasContent() const override;
  void AssignTo(TIdReply& ADest) const override;
};

}  // namespace brondle
