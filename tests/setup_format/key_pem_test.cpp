// Ed25519 key files: the PEM codec that qg.exe writes and reads them with
// must give the bytes OpenSSL writes, and the seed OpenSSL signs with.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ed25519.h"
#include "installer.h"
#include "pack_setup.h"
#include "pem.h"
#include "temp_dir.h"

namespace {

std::string text_of(const std::string& path) {
  std::vector<uint8_t> bytes = rztest::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(KeyPem, OpenSslKeysRoundTripAndTheirSeedSignsTheSame) {
  rztest::TempDir dir;
  std::string fingerprint, error;
  ASSERT_EQ(qgsetup::generate_key_pair(dir / "k", &fingerprint, &error), 0) << error;
  const std::string priv = text_of(dir / "k.pem"), pub = text_of(dir / "k.pub.pem");
  std::array<uint8_t, 32> seed{};
  qgsetup::Digest key{};
  ASSERT_EQ(qgsetup::parse_private_key_pem(priv, &seed, &error), 0) << error;
  ASSERT_EQ(qgsetup::parse_public_key_pem(pub, &key, &error), 0) << error;
  // Written back, both are OpenSSL's files byte for byte.
  EXPECT_EQ(qgsetup::private_key_pem(seed), priv);
  EXPECT_EQ(qgsetup::public_key_pem(key), pub);
  EXPECT_EQ(qgsetup::key_fingerprint(key), fingerprint);
  // The seed is the key OpenSSL signs with: it gives the same public key
  // and (Ed25519 being deterministic) the same signature.
  unsigned char pk[32], sk[64];
  ASSERT_EQ(crypto_sign_ed25519_seed_keypair(pk, sk, seed.data()), 0);
  EXPECT_EQ(0, std::memcmp(pk, key.data(), 32));
  qgsetup::Digest digest{}, signer{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
  std::array<uint8_t, 64> signature{}, ours{};
  ASSERT_EQ(qgsetup::sign_digest(dir / "k.pem", digest, &signer, &signature, &error), 0) << error;
  EXPECT_EQ(signer, key);
  ASSERT_EQ(crypto_sign_ed25519_detached(ours.data(), nullptr, digest.data(), digest.size(), sk),
            0);
  EXPECT_EQ(ours, signature);
  // And the verification seam takes it, and refuses any change.
  EXPECT_EQ(qgsetup::ed25519_verify(signature, digest.data(), digest.size(), key), 0);
  std::array<uint8_t, 64> bad = signature;
  bad[40] ^= 1;
  EXPECT_EQ(qgsetup::ed25519_verify(bad, digest.data(), digest.size(), key), 1);
  qgsetup::Digest other = digest;
  other[0] ^= 1;
  EXPECT_EQ(qgsetup::ed25519_verify(signature, other.data(), other.size(), key), 1);
}

TEST(KeyPem, ReadsOnlyUnencryptedEd25519PrivateKeys) {
  // RFC 8410's example private key.
  const std::string good =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
      "-----END PRIVATE KEY-----\n";
  std::array<uint8_t, 32> seed{};
  std::string error;
  ASSERT_EQ(qgsetup::parse_private_key_pem(good, &seed, &error), 0) << error;
  EXPECT_EQ(seed[0], 0xD4);
  EXPECT_EQ(seed[31], 0x42);
  EXPECT_EQ(qgsetup::private_key_pem(seed), good);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"public key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n",
       "no BEGIN PRIVATE KEY"},
      {"encrypted PKCS#8",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMC4CAQAw\n-----END ENCRYPTED PRIVATE KEY-----\n",
       "no BEGIN PRIVATE KEY"},
      {"no end line", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp\n",
       "no BEGIN PRIVATE KEY"},
      {"bad Base64", "-----BEGIN PRIVATE KEY-----\nMC4C!QAw\n-----END PRIVATE KEY-----\n",
       "bad Base64"},
      {"X448 key (another OID)",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VvBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
       "-----END PRIVATE KEY-----\n",
       "not an Ed25519 private key"},
      {"seed cut short",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdQ==\n"
       "-----END PRIVATE KEY-----\n",
       "not an Ed25519 private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qgsetup::parse_private_key_pem(c.text, &seed, &error), 1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The lines between BEGIN and END of a PEM block.
std::vector<std::string> body_lines(const std::string& pem) {
  std::vector<std::string> lines;
  size_t at = pem.find('\n') + 1;
  for (size_t end; (end = pem.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(pem.substr(at, end - at));
  lines.pop_back();  // the END line
  return lines;
}

TEST(KeyPem, Base64KnownAnswersAndLines) {
  // RFC 4648's test vectors: every padding case.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    std::string pem =
        qgsetup::pem_encode("TEST", reinterpret_cast<const uint8_t*>(plain), std::strlen(plain));
    std::string want = std::string("-----BEGIN TEST-----\n") + encoded + (*encoded ? "\n" : "") +
                       "-----END TEST-----\n";
    EXPECT_EQ(pem, want);
    std::vector<uint8_t> back;
    ASSERT_EQ(qgsetup::pem_decode(pem, "TEST", &back), qgsetup::kPemOk);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  }
  // Lines of 64 characters, as OpenSSL writes them, around the 48-byte
  // boundary of a line.
  for (size_t size : {47u, 48u, 49u, 96u, 100u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> der(size);
    for (size_t i = 0; i < size; ++i) der[i] = static_cast<uint8_t>(255 - i * 13);
    std::string pem = qgsetup::pem_encode("TEST", der.data(), der.size());
    std::vector<std::string> lines = body_lines(pem);
    ASSERT_EQ(lines.size(), (size + 47) / 48);
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u);
    EXPECT_EQ(lines.back().size(), ((size - 1) % 48 + 3) / 3 * 4);
    std::vector<uint8_t> back;
    ASSERT_EQ(qgsetup::pem_decode(pem, "TEST", &back), qgsetup::kPemOk);
    EXPECT_EQ(back, der);
  }
}

}  // namespace
