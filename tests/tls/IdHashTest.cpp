/*
 * Checks TIdHash against known SHA-256 and SHA-512 digests. A table drives the short messages and
 * a loop feeds the long one, both through several Update calls, because a digest must depend on
 * the bytes and not on how they are divided.
 */
#include "tls/IdHash.h"

#include <gtest/gtest.h>

#include <string>

using namespace brondle;

namespace {

struct HashCase {
  TIdHashAlgorithm algorithm;
  const char* input;
  // Compared as text with HexText's result, so the digits must be lower case.
  const char* hex;
};
// The test vectors of FIPS 180-4's examples and the empty message.
const HashCase kHashes[] = {
    {TIdHashAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {TIdHashAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {TIdHashAlgorithm::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {TIdHashAlgorithm::Sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f"},
    {TIdHashAlgorithm::Sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e"},
};

}  // namespace

TEST(Hash, GivesTheKnownValuesHoweverTheBytesArePieced) {
  for (const auto& c : kHashes) {
    const std::string input = c.input;
    SCOPED_TRACE(std::string(HashAlgorithmName(c.algorithm)) + " of \"" + input + "\"");
    // Both ends are included, so one Update may get zero bytes: "abc" runs four times (cuts 0 to
    // 3), the empty message once.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      TIdHash hash(c.algorithm);
      hash.Update(input.data(), cut);
      hash.Update(input.data() + cut, input.size() - cut);
      const TBytes value = hash.Final();
      EXPECT_EQ(value.size(), HashLength(c.algorithm));
      EXPECT_EQ(HexText(value), c.hex) << "cut at " << cut;
    }
  }
}

TEST(Hash, AMillionBytesInReceiptSizedPiecesMatchTheKnownValue) {
  // FIPS 180-4's long message: a million "a".
  const std::string block(260 * 1024, 'a');
  TIdHash hash(TIdHashAlgorithm::Sha256);
  size_t left = 1000000;
  while (left > 0) {
    // A full piece is 266240 bytes, so three of them leave 201280 for the last. Without this cap
    // the unsigned left would wrap around instead of reaching 0.
    const size_t piece = left < block.size() ? left : block.size();
    hash.Update(block.data(), piece);
    left -= piece;
  }
  EXPECT_EQ(HexText(hash.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
