#pragma once

// The HTTP targets' transport: a client whose I/O handler reads scripted bytes from
// memory, delivered in pieces whose sizes the input chooses, so that every reader meets
// lines and bodies cut at arbitrary points.

#include <cstdint>
#include <string>

#include "http/IdHTTP.h"
#include "support/MemoryIOHandler.h"

namespace brondle::fuzz {

struct HttpWire {
  test::TMemoryIOHandler io;  // declared first: the client refers to it, never owns it
  TIdHTTP http;

  // ASplit 0 delivers the bytes whole; any other value cuts them into pieces of 1 to
  // 16 bytes, the sizes drawn from a small generator seeded with ASplit.
  HttpWire(const std::string& AWire, uint8_t ASplit) {
    if (ASplit == 0) {
      io.AddReceipt(AWire);
    } else {
      uint32_t state = ASplit;
      for (size_t at = 0; at < AWire.size();) {
        state = state * 1103515245u + 12345u;
        const size_t piece = 1 + ((state >> 16) % 16);
        io.AddReceipt(AWire.substr(at, piece));
        at += piece;
      }
    }
    http.SetIOHandler(&io);
    io.OpenHandler();
  }
};

}  // namespace brondle::fuzz
