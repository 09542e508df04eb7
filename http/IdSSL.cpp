#include "http/IdSSL.h"

namespace brondle {

namespace {
TIdSSLIOHandlerClass& DefaultSSLClassSlot() {
  static TIdSSLIOHandlerClass slot = &CreatePlatformSSLIOHandler;
  return slot;
}
}  // namespace

TIdSSLIOHandlerClass DefaultSSLIOHandlerClass() { return DefaultSSLClassSlot(); }

void SetDefaultSSLIOHandlerClass(TIdSSLIOHandlerClass AClass) {
  DefaultSSLClassSlot() = AClass ? AClass : &CreatePlatformSSLIOHandler;
}

}  // namespace brondle
