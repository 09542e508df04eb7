#pragma once

#include <cstdint>
#include <string>

#include "core/IdComponent.h"
#include "core/IdGlobal.h"

namespace brondle {

// Turns bytes into text (one line, no breaks however long).
class TIdEncoder : public TIdBaseComponent {
 public:
  explicit TIdEncoder(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

  // Encodes at most AMaxCount bytes from the stream's current position.
  virtual std::string Encode(TIdStreamRandomAccess& ASource, int64_t AMaxCount) = 0;
  // Encodes every byte of AText as it stands (no character-set conversion).
  std::string EncodeText(const std::string& AText);
};

// Encodes AText with a short-lived encoder of the given class.
template <class TEncoderClass>
std::string EncodeTextOnce(const std::string& AText) {
  TEncoderClass encoder;
  return encoder.EncodeText(AText);
}

// Turns text back into bytes, written to the stream given to BeginDecoding.
class TIdDecoder : public TIdBaseComponent {
 public:
  explicit TIdDecoder(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

  // Decodes ACount bytes' worth (-1 = all) of AText from AStart (1-based);
  // returns the number of bytes written to the target.
  virtual int64_t DecodeText(const std::string& AText, int AStart, int64_t ACount) = 0;
  // The stream stays the caller's; it must outlive the decoding.
  virtual void BeginDecoding(TIdStream* ATarget) { FTarget = ATarget; }
  virtual void EndDecoding() {}

 protected:
  TIdStream* FTarget = nullptr;
};

}  // namespace brondle
