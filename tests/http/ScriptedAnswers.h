#pragma once

// What the client tests script a server to answer, and how they read what it was sent.

#include <cstdint>
#include <functional>
#include <string>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

namespace brondle::test {

// Every test bounds its reads, so a client that waits for bytes that never come fails.
inline constexpr int32_t kTestReadTimeoutMs = 5000;

inline std::string Reply(const std::string& AStatus, const std::string& AHeaders = "", const std::string& ABody = "") {
  return "HTTP/1.1 " + AStatus + "\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
         ABody;
}

inline ConnScript Answer(const std::string& AResponse) { return ConnScript().AwaitHead().Send(AResponse).Close(); }

inline std::string RequestLine(const std::string& ARequest) { return ARequest.substr(0, ARequest.find("\r\n")); }

inline bool HasHeader(const std::string& ARequest, const std::string& ALine) {
  return ARequest.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

struct Client {
  TIdHTTP http;
  Client() { http.SetReadTimeout(kTestReadTimeoutMs); }
};

// The status code of the protocol failure AAction raised (its status line and error body
// where asked for), or 0 when it raised none.
inline int32_t CodeOf(const std::function<void()>& AAction, std::string* AStatusLine = nullptr,
                      std::string* ABody = nullptr) {
  try {
    AAction();
  } catch (const EIdHTTPProtocolException& e) {
    if (AStatusLine) *AStatusLine = e.what();
    if (ABody) *ABody = e.ErrorBody();
    return e.ReplyErrorCode();
  }
  return 0;
}

// What a POST sends as its body, and what a server waits for before answering one.
inline constexpr const char* kPostBody = "data";

inline ConnScript AnswerPost(const std::string& AResponse) {
  return ConnScript().AwaitText(std::string("\r\n\r\n") + kPostBody).Send(AResponse).Close();
}

}  // namespace brondle::test
