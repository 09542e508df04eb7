// URL splitting and rebuilding, and the resolution of relative paths.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/IdException.h"
#include "message/IdUriPath.h"
#include "message/IdURI.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

size_t PartsLength(const TIdURI& AUri) {
  return AUri.Protocol.size() + AUri.Username.size() + AUri.Password.size() + AUri.Host.size() + AUri.Port.size() +
         AUri.Path.size() + AUri.ResourceName.size() + AUri.Query.size() + AUri.Fragment.size();
}

void CheckUri(const std::string& AText) {
  TIdURI uri(AText);
  // Splitting only moves bytes around: the parts never hold more than the text plus
  // the "/" that an absolute path gets in front.
  Check(PartsLength(uri) <= AText.size() + 1, "URI parts longer than the text", AText);
  for (unsigned options = 0; options < 4; ++options) {
    std::string composed;
    bool built = Library([&] { composed = uri.ComposeUri(options); });
    // Rebuilding fails exactly when the protocol or the host is empty.
    Check(built == (!uri.Protocol.empty() && !uri.Host.empty()), "ComposeUri failure rule", AText);
    if (built) {
      // "://", ":" and "@" of the user information, brackets of an IPv6 host, ":" of
      // the port and "#" of the fragment are all the bytes a rebuild adds.
      Check(composed.size() <= PartsLength(uri) + 10, "ComposeUri output too long", AText);
      TIdURI again(composed);
      Check(again.Protocol == uri.Protocol, "protocol lost in a round trip", AText);
    }
  }
  // Assigning a second text must leave nothing of the first behind.
  uri.SetUriText(AText);
  TIdURI fresh(AText);
  Check(uri.Host == fresh.Host && uri.Path == fresh.Path && uri.Query == fresh.Query &&
            uri.Fragment == fresh.Fragment && uri.ResourceName == fresh.ResourceName && uri.Port == fresh.Port &&
            uri.IPVersion == fresh.IPVersion,
        "reparsing differs from a fresh parse", AText);
}

void CheckMerge(const std::string& ABase, const std::string& ARelative, char ASeparator) {
  std::string merged = MergeUriPath(ABase, ARelative, ASeparator);
  if (!ARelative.empty() && ARelative.front() == ASeparator) {
    Check(merged == ARelative, "an absolute relative path must be kept");
    return;
  }
  Check(merged.size() <= ABase.size() + ARelative.size() + 1, "merged path too long");
  const std::string run(2, ASeparator);
  Check(merged.find(run) == std::string::npos, "separator runs must collapse", merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const char separator = (in.Byte() & 1) ? '\\' : '/';
  std::string uriText = in.Piece();
  std::string base = in.Piece();
  std::string relative = in.All();
  CheckUri(uriText);
  CheckMerge(base, relative, separator);
  return 0;
}
