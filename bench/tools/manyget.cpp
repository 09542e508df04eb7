// Many GETs on one TIdHTTP, as an API client or a crawler uses the library: COUNT requests
// of URL in a row, each body read whole into memory and dropped. With "reuse" the component
// keeps a connection the answer let persist; without, every request has a connection (and
// over https a handshake) of its own. https trusts what OpenSSL's default store names
// (SSL_CERT_FILE).
//   manyget URL COUNT [reuse]
// Exit 0 only when every request delivered a 2xx body of the first one's size.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "http/IdHTTP.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "reuse") != 0)) {
    std::fprintf(stderr, "usage: manyget URL COUNT [reuse]\n");
    return 2;
  }
  const std::string url = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count <= 0) {
    std::fprintf(stderr, "manyget: COUNT must be a positive number\n");
    return 2;
  }
  try {
    brondle::TIdHTTP http;
    if (argc == 4) http.HTTPOptions |= brondle::hoReuseConnection;
    std::size_t size = 0;
    for (long i = 0; i < count; ++i) {
      const std::string body = http.GetDocument(url);
      if (i == 0) size = body.size();
      if (body.size() != size) {
        std::fprintf(stderr, "manyget: request %ld delivered %zu bytes, the first %zu\n", i + 1, body.size(), size);
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "manyget: %s\n", e.what());
    return 1;
  }
  return 0;
}
