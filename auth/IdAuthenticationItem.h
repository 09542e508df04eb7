#pragma once

#include "auth/IdAuthentication.h"
#include "message/IdURI.h"
#include "platform/Collection.h"
#include "platform/StringList.h"

namespace brondle {

// A completed authentication as an authentication store keeps it: where it applied and
// the values (credentials included) that answered the challenge.
class TIdAuthenticationItem : public TCollectionItem {
 public:
  TIdAuthenticationItem() = default;

  TIdURI TargetUri;
  TStringList AuthValues;
};

// Files a completed authentication in AStore: the URL of AUri (without user information
// and fragment) and a copy of the scheme's values. Raises EIdURIException, adding nothing,
// when AUri has no protocol or host.
TIdAuthenticationItem* RememberAuthentication(TCollection& AStore, const TIdAuthentication& AScheme,
                                              const TIdURI& AUri);

}  // namespace brondle
