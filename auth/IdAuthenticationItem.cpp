#include "auth/IdAuthenticationItem.h"

#include <string>

namespace brondle {

TIdAuthenticationItem* RememberAuthentication(TCollection& AStore, const TIdAuthentication& AScheme,
                                              const TIdURI& AUri) {
  // Composed first, so a URI that cannot be written leaves no half-filled item behind.
  const std::string target = AUri.UriText();
  auto* item = AStore.Add<TIdAuthenticationItem>();
  item->TargetUri.SetUriText(target);
  item->AuthValues.Assign(AScheme.AuthValues);
  return item;
}

}  // namespace brondle
