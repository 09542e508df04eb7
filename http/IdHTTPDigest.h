#pragma once

// The digest fields of an answer, which say what the bytes of a document hash to: Repr-Digest
// (the whole representation) and Content-Digest (the content of this answer: for a 206, the
// part), both dictionaries of structured-field byte sequences (RFC 9530), and the older
// Digest (RFC 3230) that mirror networks still send. The hashing itself is tls/IdHash.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdGlobal.h"

namespace brondle {

class TIdHeaderList;

// The hashes a download can be checked with. MD5 and SHA-1 are left out on purpose: a
// value of theirs can be forged, so it proves nothing.
enum class TIdHashAlgorithm : uint8_t { Sha256, Sha512 };

// The length of a value in bytes (32, 64).
size_t HashLength(TIdHashAlgorithm AAlgorithm);
// The name the digest fields give the algorithm ("sha-256", "sha-512").
const char* HashAlgorithmName(TIdHashAlgorithm AAlgorithm);
// The algorithm a person names: letter case free, with or without the dash ("SHA256");
// empty for any other name.
std::optional<TIdHashAlgorithm> HashAlgorithmOfName(std::string_view AName);
// Larger is stronger: where an answer offers several, the strongest is checked.
int HashStrength(TIdHashAlgorithm AAlgorithm);

// Bytes as lower-case hexadecimal, and back (either case); empty when AText is not a
// non-empty, even number of hex digits.
std::string HexText(const TBytes& ABytes);
std::optional<TBytes> BytesOfHex(std::string_view AText);

// One member of a digest field: the algorithm's name as sent (lower case in the dictionary
// fields; Digest's names are case-blind) and the value decoded from Base64.
struct TIdDigestValue {
  std::string Algorithm;
  TBytes Value;
};

// A field of more members than this is not read at all: no real answer names more than a
// handful of algorithms, and a peer must not make us decode without end.
constexpr size_t IdMaxDigestMembers = 32;

// A Repr-Digest or Content-Digest value: a structured-field dictionary (RFC 8941, 3.2) read
// by its grammar. Members whose value is a byte sequence are kept, in order, a later one of
// the same name replacing the earlier; parameters are read and dropped, members of another
// kind (integers, strings, tokens, booleans) skipped; an inner list is not part of these
// fields and makes the value unreadable. Empty when the value is not such a dictionary or
// has more than IdMaxDigestMembers members.
std::optional<std::vector<TIdDigestValue>> ParseDigestDictionary(std::string_view AField);

// A Digest value (RFC 3230, 4.3.2): "algorithm=value" pairs separated by commas, each value
// Base64 (RFC 5843 for the SHA-2 names). Empty when a pair is not of that form or there are
// more than IdMaxDigestMembers of them.
std::optional<std::vector<TIdDigestValue>> ParseLegacyDigest(std::string_view AField);

// The digest field AName ("Repr-Digest", "Content-Digest" or "Digest") of AHeaders, its
// lines joined as one list; empty when the field is absent or cannot be read.
std::optional<std::vector<TIdDigestValue>> ReadDigestField(const TIdHeaderList& AHeaders, std::string_view AName);

// What a download is checked against: one algorithm and the value it must give.
struct TIdExpectedDigest {
  TIdHashAlgorithm Algorithm = TIdHashAlgorithm::Sha256;
  TBytes Value;
};

// The member of the strongest algorithm we support, names compared case-blind; unknown
// and broken algorithms are passed over. Empty when none is left.
std::optional<TIdExpectedDigest> StrongestDigest(const std::vector<TIdDigestValue>& AValues);

}  // namespace brondle
