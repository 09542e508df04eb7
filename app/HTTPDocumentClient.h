#pragma once

// The document client tovlin downloads with: a TIdHTTP with its default settings, the proxy
// the environment names, Basic credentials from the URL, and a gate that lets only the body
// of a 2xx answer reach the caller's stream.

#include <memory>

#include "app/DocumentClient.h"
#include "core/IdException.h"

namespace brondle {

// A redirect that "/r" does not follow.
BRONDLE_EXCEPTION_CLASS(EIdRedirectRefused, EIdException);

std::unique_ptr<TDocumentClient> MakeHTTPDocumentClient();

}  // namespace brondle
