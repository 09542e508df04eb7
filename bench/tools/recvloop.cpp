// The physical limit of one download on this machine: the GET tovlin sends (with
// "Connection: close", so the end of the body is the end of the connection), then a plain
// loop that receives into one 256 KiB buffer and hands everything after the head to the
// target (/dev/null discards it). No parsing, no framing, no checks: nothing a real client
// could do with less work.
//   recvloop http://HOST:PORT/PATH TARGET

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kBuffer = 256 * 1024;

bool WriteAll(int AFd, const char* AData, size_t ACount) {
  while (ACount > 0) {
    const ssize_t n = write(AFd, AData, ACount);
    if (n <= 0) return false;
    AData += n;
    ACount -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strncmp(argv[1], "http://", 7) != 0) {
    std::fprintf(stderr, "usage: recvloop http://HOST:PORT/PATH TARGET\n");
    return 2;
  }
  const std::string rest = argv[1] + 7;
  const std::string hostPort = rest.substr(0, rest.find('/'));
  const std::string path = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/'));
  const std::string host = hostPort.substr(0, hostPort.find(':'));
  const int port = hostPort.find(':') == std::string::npos ? 80 : std::atoi(hostPort.c_str() + hostPort.find(':') + 1);

  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (sock < 0 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 1;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostPort +
                              "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                              "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\nConnection: close\r\n\r\n";
  if (!WriteAll(sock, request.data(), request.size())) return 1;
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    std::perror("open");
    return 1;
  }

  static char buffer[kBuffer];
  bool inHead = true;
  size_t headSeen = 0;  // bytes of "\r\n\r\n" matched so far
  for (;;) {
    const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
    if (n < 0) return 1;
    if (n == 0) break;
    size_t from = 0;
    while (inHead && from < static_cast<size_t>(n)) {
      const char want = "\r\n\r\n"[headSeen];
      headSeen = buffer[from] == want ? headSeen + 1 : (buffer[from] == '\r' ? 1 : 0);
      ++from;
      if (headSeen == 4) inHead = false;
    }
    if (!inHead && !WriteAll(out, buffer + from, static_cast<size_t>(n) - from)) return 1;
  }
  close(out);
  close(sock);
  return inHead ? 1 : 0;
}
