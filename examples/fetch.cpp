// fetch <URL> <file>: one GET with brondlehttp, the body written into the file.
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "http/IdHTTP.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fetch <URL> <file>\n";
    return 2;
  }
  try {
    brondle::TIdHTTP http;
    const std::string body = http.GetDocument(argv[1]);  // any status but 2xx throws
    std::ofstream file(argv[2], std::ios::binary);
    file.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    std::cout << body.size() << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << "fetch: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
