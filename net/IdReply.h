#pragma once

// A reply of a text protocol: a code and lines of text, rendered to wire lines and parsed
// back from them.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Collection.h"
#include "platform/StringList.h"

namespace brondle {

class TIdReply : public TCollectionItem {
 public:
  // A reply joins a collection of replies through TCollection::Add / AddItem.
  TIdReply();
  // AReplyTexts: a collection of reply texts; kept for callers, not consulted here.
  explicit TIdReply(TCollection* AReplyTexts);
  ~TIdReply() override;

  const std::string& Code() const { return FCode; }
  // Raises EIdException "Reply Code is not valid: %s" for a code IsValidCode refuses.
  void SetCode(const std::string& AValue);
  TStringList& Text() { return *FText; }
  const TStringList& Text() const { return *FText; }
  void SetText(const TStringList& AValue) { FText->Assign(AValue); }
  TCollection* ReplyTexts() const { return FReplyTexts; }

  // The code read as an integer; 0 when it is not a number.
  int32_t NumericCode() const;

  virtual bool IsValidCode(const std::string& ACode) const;
  // The reply as wire lines; the returned list is owned by the reply and refilled each call.
  virtual TStringList& FormattedLines();
  virtual void ParseLines(const TStringList& ALines) = 0;
  virtual void ClearReply();
  virtual bool IsFinalLine(const std::string& ALine) const;
  [[noreturn]] virtual void RaiseReplyError() = 0;
  virtual bool HasContent() const;
  virtual void SetReply(int32_t ACode, const std::string& AText);
  virtual void SetReply(const std::string& ACode, const std::string& AText);

  // The code, followed by a blank and the first text line when there is text.
  virtual std::string DisplayName() const;
  // Makes this reply a copy of ASource (ASource.AssignTo(*this)).
  void Assign(const TIdReply& ASource) { ASource.AssignTo(*this); }
  // Copies this reply into ADest: cleared, then the text lines, then the code through
  // ADest's own validation.
  virtual void AssignTo(TIdReply& ADest) const;

 protected:
  // The formatted-lines buffer, emptied.
  TStringList& ClearedFormattedBuffer();
  // Stores a code without validation (copying between RFC replies).
  void StoreCode(std::string ACode) { FCode = std::move(ACode); }

 private:
  std::string FCode;
  std::unique_ptr<TStringList> FText;
  std::unique_ptr<TStringList> FFormatted;
  TCollection* FReplyTexts = nullptr;
};

}  // namespace brondle
