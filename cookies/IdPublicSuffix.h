#pragma once

// The Public Suffix List: the names under which anyone can register a domain ("com",
// "co.uk", "github.io"). A cookie scoped to one of them would reach every site below it.

#include <string>
#include <string_view>

namespace brondle {

// The public suffix of ADomain by the list's rules (the longest matching rule, exceptions
// first, "*" for a name the list does not know), lower-cased, without leading or trailing
// dots. Names are taken as written or in their "xn--" form.
std::string PublicSuffixOf(std::string_view ADomain);
// True when ADomain, leading dots aside, is itself a public suffix.
bool IsPublicSuffix(std::string_view ADomain);
// The public suffix of ADomain and the one label before it ("example.co.uk" for
// "www.example.co.uk"); ADomain itself (lower-cased, without leading dots) when it is a
// public suffix.
std::string RegistrableDomain(std::string_view ADomain);

}  // namespace brondle
