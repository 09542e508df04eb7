#include "http/IdSSL.h"

#include <atomic>

namespace brondle {

// Read by a client making its https handler while another thread may set it.
namespace {
std::atomic<TIdSSLIOHandlerClass> GDefaultSSLClass{&CreatePlatformSSLIOHandler};
}  // namespace

TIdSSLIOHandlerClass DefaultSSLIOHandlerClass() { return GDefaultSSLClass.load(); }

void SetDefaultSSLIOHandlerClass(TIdSSLIOHandlerClass AClass) {
  GDefaultSSLClass.store(AClass ? AClass : &CreatePlatformSSLIOHandler);
}

}  // namespace brondle
