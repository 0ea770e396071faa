// The setup data record, the anchor and PEM public keys: what the readers
// accept and refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "anchor.h"
#include "installer.h"
#include "setup_data.h"

namespace {

using qgsetup::ItemKind;
using qgsetup::kNoEntry;
using qgsetup::PayloadItem;
using qgsetup::SetupData;

SetupData sample() {
  SetupData d;
  d.archive_length = 12345;
  d.entry_count = 2;
  d.script_name = "setup.ini";
  d.script = "[SETUP]\nName=x\n";
  d.license_name = "LICENSE";
  d.license = "words";
  d.slot.flags = qgsetup::kSlotArchiveCrc;
  d.slot.archive_crc = 0xCADBBE3D;
  d.slot.file_sha256[0] = 1;
  d.items = {{ItemKind::directory, 0755, 1, kNoEntry, "bin", ""},
             {ItemKind::file, 0755, -2, 1, "bin/tool", ""},
             {ItemKind::symlink, 0777, 3, kNoEntry, "bin/link", "tool"},
             {ItemKind::file, 01644, 4, 0, "a b\t\r\f:\xff", ""}};
  return d;
}

std::vector<uint8_t> encoded(const SetupData& d) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_EQ(qgsetup::encode_setup_data(d, &out, &error), 0) << error;
  return out;
}

TEST(SetupDataRecord, RoundTripsEveryField) {
  SetupData d = sample();
  std::vector<uint8_t> bytes = encoded(d);
  SetupData back;
  std::string error;
  ASSERT_EQ(qgsetup::decode_setup_data(bytes.data(), bytes.size(), &back, &error), 0) << error;
  EXPECT_EQ(back.archive_length, d.archive_length);
  EXPECT_EQ(back.entry_count, d.entry_count);
  EXPECT_EQ(back.script, d.script);
  EXPECT_EQ(back.license_name, d.license_name);
  EXPECT_EQ(back.slot.archive_crc, d.slot.archive_crc);
  EXPECT_EQ(back.slot.file_sha256, d.slot.file_sha256);
  ASSERT_EQ(back.items.size(), d.items.size());
  for (size_t i = 0; i < d.items.size(); ++i) {
    EXPECT_EQ(back.items[i].path, d.items[i].path);
    EXPECT_EQ(back.items[i].kind, d.items[i].kind);
    EXPECT_EQ(back.items[i].mode, d.items[i].mode);
    EXPECT_EQ(back.items[i].mtime, d.items[i].mtime);
    EXPECT_EQ(back.items[i].entry, d.items[i].entry);
    EXPECT_EQ(back.items[i].link_target, d.items[i].link_target);
  }
}

// Records the writer refuses, so the reader never meets them from qg.
TEST(SetupDataRecord, RefusesInconsistentRecords) {
  struct Case {
    const char* name;
    std::function<void(SetupData&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"set-user-ID bit", [](SetupData& d) { d.items[1].mode = 04755; }, "set-user/group-ID"},
      {"type bits in the mode", [](SetupData& d) { d.items[1].mode = 0100755; }, "type bits"},
      {"item before its folder", [](SetupData& d) { std::swap(d.items[0], d.items[1]); },
       "before its folder"},
      {"item twice", [](SetupData& d) { d.items.push_back(d.items[3]); }, "twice"},
      {"entry out of range", [](SetupData& d) { d.items[1].entry = 2; }, "without archive entry"},
      {"entry used twice", [](SetupData& d) { d.items[1].entry = 0; }, "used twice"},
      {"entry without a file", [](SetupData& d) { d.entry_count = 3; }, "without a file item"},
      {"folder with an entry", [](SetupData& d) { d.items[0].entry = 0; }, "directory with"},
      {"link with an entry", [](SetupData& d) { d.items[2].entry = 0; }, "link with an archive"},
      {"file with a link target", [](SetupData& d) { d.items[1].link_target = "x"; },
       "link target"},
      {"absolute path", [](SetupData& d) { d.items[3].path = "/etc/x"; }, "absolute"},
      {"dot-dot component", [](SetupData& d) { d.items[3].path = "../x"; }, "component"},
      {"dot component", [](SetupData& d) { d.items[3].path = "./x"; }, "component"},
      {"empty component", [](SetupData& d) { d.items[1].path = "bin//tool"; }, "component"},
      {"trailing slash", [](SetupData& d) { d.items[3].path = "x/"; }, "component"},
      {"NUL in a path", [](SetupData& d) { d.items[3].path = std::string("a\0b", 3); }, "NUL"},
      {"empty path", [](SetupData& d) { d.items[3].path = ""; }, "empty path"},
      {"path too long", [](SetupData& d) { d.items[3].path = std::string(4096, 'p'); }, "too long"},
      {"absolute link", [](SetupData& d) { d.items[2].link_target = "/etc"; }, "absolute"},
      {"link up past the root", [](SetupData& d) { d.items[2].link_target = "../../x"; },
       "leads outside"},
      {"empty link target", [](SetupData& d) { d.items[2].link_target = ""; }, "empty or invalid"},
      {"long licence name", [](SetupData& d) { d.license_name = std::string(256, 'l'); },
       "name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupData d = sample();
    c.change(d);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_EQ(qgsetup::encode_setup_data(d, &out, &error), 1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Damaged bytes: the reader refuses them without reading past the end.
TEST(SetupDataRecord, RefusesDamagedBytes) {
  const std::vector<uint8_t> good = encoded(sample());
  const size_t body = qgsetup::kSetupBodyOffset;
  const size_t slot = qgsetup::kSlotOffset;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* message;
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "no setup data"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "no setup data"},
      {"newer version", [&](auto& b) { put32(b, 8, 2); }, "version 2"},
      {"slot size", [&](auto& b) { put32(b, 12, 128); }, "slot size"},
      {"unknown slot flag", [&](auto& b) { put32(b, slot, 4); }, "unknown flags"},
      {"reserved slot byte", [&](auto& b) { b[slot + 255] = 1; }, "reserved"},
      {"CRC without its flag", [&](auto& b) { put32(b, slot, 0); }, "CRC without"},
      {"key without the signed flag", [&](auto& b) { b[slot + 110] = 1; },
       "without the signed flag"},
      {"script longer than what follows", [&](auto& b) { put32(b, body + 12 + 4 + 9, 0xFFFFFF); },
       "cut short"},
      {"script name over its limit", [&](auto& b) { put32(b, body + 12, 300); }, "cut short"},
      {"item count beyond the bytes",
       [&](auto& b) {
         size_t at = body + 12 + 4 + 9 + 4 + 15 + 4 + 7 + 4 + 5;
         put32(b, at, 1000000);
       },
       "cut short"},
      {"unknown item kind",
       [&](auto& b) {
         size_t at = body + 12 + 4 + 9 + 4 + 15 + 4 + 7 + 4 + 5 + 4;
         b[at] = 9;
       },
       "unknown item kind"},
      {"byte after the end", [](auto& b) { b.push_back(0); }, "after the end"},
      {"last byte missing", [](auto& b) { b.pop_back(); }, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    // Exactly sized, so that AddressSanitizer sees a read past the end.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    SetupData out;
    std::string error;
    EXPECT_EQ(qgsetup::decode_setup_data(exact.data(), exact.size(), &out, &error), 1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(LinkTargets, StayInsideThePayload) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  const Case cases[] = {
      {"a", "b", true},           {"a", "./b/../c", true},        {"d/a", "../b", true},
      {"d/e/a", "../../b", true}, {"d/a", "../..", false},        {"a", "..", false},
      {"a", "../a", false},       {"d/a", "x/../../../y", false}, {"a", "/b", false},
      {"a", "b//c/", true},       {"d/a", "..//..", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(qgsetup::check_link_target(c.link, c.target, &error) == 0, c.inside)
        << c.link << " -> " << c.target << ": " << error;
  }
}

TEST(Anchor, EncodesDecodesAndIsFoundOnce) {
  const qgsetup::SetupAnchor* a = qgsetup::setup_anchor();
  unsigned char bytes[qgsetup::kAnchorSize];
  std::memcpy(bytes, a, sizeof bytes);
  qgsetup::AnchorFields f = qgsetup::decode_anchor(bytes);
  EXPECT_EQ(f.version, qgsetup::kAnchorVersion);
  EXPECT_EQ(f.size, qgsetup::kAnchorSize);
  EXPECT_EQ(f.setup_data_offset, 0u);  // this program carries no payload
  qgsetup::AnchorFields g{1, 64, 0x1122334455667788ull, 0x99, 0xAABBCCDDEEFF0011ull};
  qgsetup::encode_anchor(g, bytes);
  EXPECT_EQ(std::memcmp(bytes, a->magic, qgsetup::kAnchorMagicSize), 0);
  qgsetup::AnchorFields h = qgsetup::decode_anchor(bytes);
  EXPECT_EQ(h.setup_data_offset, g.setup_data_offset);
  EXPECT_EQ(h.setup_data_length, g.setup_data_length);
  EXPECT_EQ(h.file_length, g.file_length);
  // Found at any position, including straddling nothing and at the end.
  std::vector<unsigned char> hay(100, 0x89);
  EXPECT_EQ(qgsetup::find_anchor_magic(hay.data(), hay.size(), 0), hay.size());
  std::memcpy(hay.data() + 84, a->magic, qgsetup::kAnchorMagicSize);
  EXPECT_EQ(qgsetup::find_anchor_magic(hay.data(), hay.size(), 0), 84u);
  EXPECT_EQ(qgsetup::find_anchor_magic(hay.data(), hay.size(), 85), hay.size());
  EXPECT_EQ(qgsetup::find_anchor_magic(hay.data(), 99, 0), 99u);
}

TEST(PublicKeyPem, ReadsOnlyEd25519Keys) {
  // Made by `openssl genpkey -algorithm ed25519` and `openssl pkey -pubout`.
  const std::string good =
      "-----BEGIN PUBLIC KEY-----\n"
      "MCowBQYDK2VwAyEAGs/NHiK8Ox6DgnV6nf3w5Jf3SvYVf0p22Avgi1n6tDY=\n"
      "-----END PUBLIC KEY-----\n";
  qgsetup::Digest key{};
  std::string error;
  ASSERT_EQ(qgsetup::parse_public_key_pem(good, &key, &error), 0) << error;
  EXPECT_EQ(key[0], 0x1A);
  EXPECT_EQ(key[31], 0x36);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"no block", "MCowBQYDK2VwAyEAGs/NHiK8Ox6DgnV6nf3w5Jf3SvYVf0p22Avgi1n6tDY=", "no BEGIN"},
      {"bad Base64", "-----BEGIN PUBLIC KEY-----\nMCow*QYDK2Vw\n-----END PUBLIC KEY-----\n",
       "bad Base64"},
      {"X25519 key (the same bytes under its OID)",
       "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VuAyEAGs/NHiK8Ox6DgnV6nf3w5Jf3SvYVf0p22Avgi1n6tDY=\n"
       "-----END PUBLIC KEY-----\n",
       "not an Ed25519"},
      {"cut short",
       "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqow\n"
       "-----END PUBLIC KEY-----\n",
       "not an Ed25519"},
      {"private key",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n",
       "no BEGIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qgsetup::parse_public_key_pem(c.text, &key, &error), 1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
