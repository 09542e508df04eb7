#pragma once

#include "auth/IdCoder3to4.h"

namespace brondle {

constexpr char IdBase64CodingTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char IdBase64FillChar = '=';

// Base64 of RFC 2045, written on one line.
class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  explicit TIdEncoderMIME(TComponent* AOwner = nullptr) : TIdEncoder3to4(AOwner) { OwnInitializeDefaults(); }

 protected:
  void InitializeDefaults() override {
    TIdEncoder3to4::InitializeDefaults();
    OwnInitializeDefaults();
  }

 private:
  void OwnInitializeDefaults() {
    FCodingTable = IdBase64CodingTable;
    FillChar = IdBase64FillChar;
  }
};

// The reverse table of the Base64 alphabet, built once for the process.
const TIdDecodeTable& IdBase64DecodeTable();

// Base64 back to bytes. Input is not validated: characters outside the alphabet
// decode as garbage rather than failing.
class TIdDecoderMIME : public TIdDecoder4to3 {
 public:
  explicit TIdDecoderMIME(TComponent* AOwner = nullptr) : TIdDecoder4to3(AOwner) { OwnInitializeDefaults(); }

 protected:
  void InitializeDefaults() override {
    TIdDecoder4to3::InitializeDefaults();
    OwnInitializeDefaults();
  }

 private:
  void OwnInitializeDefaults() {
    FDecodeTable = IdBase64DecodeTable();
    FillChar = IdBase64FillChar;
  }
};

}  // namespace brondle
