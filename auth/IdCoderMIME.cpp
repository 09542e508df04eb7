#include "auth/IdCoderMIME.h"

namespace brondle {

namespace {

TIdDecodeTable MakeBase64DecodeTable() {
  TIdDecodeTable table{};
  TIdDecoder4to3::BuildDecodeTable(IdBase64CodingTable, table);
  return table;
}

}  // namespace

const TIdDecodeTable& IdBase64DecodeTable() {
  // Built on first use (thread-safe), so a decoder made during static start-up in
  // another file still finds it ready.
  static const TIdDecodeTable table = MakeBase64DecodeTable();
  return table;
}

}  // namespace brondle
