/*
 * Tests package signature checking the way installing runs it. check() drives a PackageReader up
 * to the signature part, calls a verifier, records where the reader was left, then reads on to the
 * end so the copied bytes can be compared with the file. SignatureTest builds packages from a
 * recipe and signs them with one of two keys made once per suite. It then verifies them against
 * the first key's trust only. The cases cover when EdDSA or legacy signatures are accepted, how
 * the signature part's size is read, which bytes are covered, and which reader states must refuse.
 */
#include "package/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "model/version.h"
#include "package/format.h"
#include "package/reader.h"
#include "support/in_root.h"
#include "vpk/signing.h"
#include "vpk/writer.h"

namespace {

// k72 is a version at which only EdDSA counts for kite; k71beta3 is one at which the legacy table
// below still accepts kite's legacy signature.
constexpr uint32_t k72 = makeVersion(7, 2, 'f', 0);
constexpr uint32_t k71beta3 = makeVersion(7, 1, 'b', 3);

// Wraps bytes as an unsigned part of the given type; the type is narrowed to 16 bits, so only
// small values such as 7 are meant.
vpk::Part raw(int32_t type, std::string data) {
  return vpk::Part{static_cast<uint16_t>(type), std::move(data), std::nullopt,
                   vpk::SignatureKind::None};
}

// Compared whole with the defaulted ==, so each expected outcome fixes all four fields at once.
struct Outcome {
  bool accepted = false;
  int32_t typeAfter = -1;  // the reader's current type after the check
  uint32_t left = 0;       // signature bytes the check did not consume
  bool copyExact = false;  // the copy target got the whole file once driven to the end

  bool operator==(const Outcome&) const = default;
};

// Drives the install reader to the signature part and checks the signature,
// as installing does; then reads on to the end of the file.
Outcome check(const std::string& file, const std::string& name, uint32_t version,
              const std::function<bool(Package&, PackageReader&)>& verify) {
  std::istringstream in(file);
  std::ostringstream copy;
  // The true flag makes this a hashing reader, which
  // RefusedUnlessAtTheSignaturePartOfAHashingReader shows verification needs; every byte read is
  // also copied to copy.
  PackageReader reader(in, true, &copy);
  // Text2 and type 7 are left out, so the reader passes over them, yet WhatTheSignatureCovers
  // shows that flipping either still breaks the signature.
  for (int32_t t : {part::Header, part::BundleHeader, part::MemberList, part::Architecture,
                    part::Depends, part::Provides, part::Conflicts, part::BulkData, part::Payload,
                    part::Signature})
    reader.addWanted(static_cast<uint32_t>(t));
  // Stops on the signature part, or at the end of the file (next() below zero) when there is none;
  // verification must then refuse.
  while (reader.next() >= 0 && reader.currentType() != part::Signature) {
  }
  Package package(name);
  package.version = version;
  Outcome o;
  // The state is taken right after verify and before reading on, so typeAfter and left show
  // exactly what the verifier consumed.
  o.accepted = verify(package, reader);
  o.typeAfter = reader.currentType();
  o.left = reader.remaining();
  // Draining the rest makes the copy whole, so copyExact compares it with the entire file whatever
  // the verifier did.
  while (reader.next() >= 0) {
  }
  o.copyExact = copy.str() == file;
  return o;
}

class SignatureTest : public testing::Test {
 protected:
  // A failed key generation aborts the whole suite, since every test signs with key_ and most of
  // them also use otherKey_.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(vpk::generateSigningKey(key_, &error)) << error;
    ASSERT_TRUE(vpk::generateSigningKey(otherKey_, &error)) << error;
  }

  // A package with a part the installer does not want (text part 2), one of a
  // type nobody reads (7) and a payload before its signature part.
  static vpk::Container container(vpk::SignatureKind kind, bool sha256 = true,
                                  const std::string& name = "kite", uint32_t version = k72) {
    vpk::PackageRecipe s;
    s.name = name;
    s.version = version;
    s.buildTime = 1000;
    s.text2 = "text the installer skips";
    s.payload = std::vector<vpk::PayloadEntry>{{0x81A4, 0, "etc/kite.conf", "wind=4\n", {}}};
    s.sha256 = sha256;
    s.signature = kind;
    vpk::Container c;
    c.parts = vpk::packageParts(s);
    // Inserted just before the last part made, so type 7 lies inside what the signature covers; a
    // part appended after the signature part is not covered.
    c.parts.insert(c.parts.end() - 1, raw(7, "unknown part"));
    return c;
  }

  // The container is taken by value, so the caller's unsigned copy stays usable for other cases.
  static vpk::Container signedWith(vpk::Container c, const vpk::SigningKey& key) {
    vpk::signContainer(c, vpk::makeSigner(key));
    return c;
  }

  // Only key_'s trust is used, so anything signed with otherKey_ must be refused.
  static Outcome verify(const vpk::Container& c, bool secure, const std::string& name = "kite",
                        uint32_t version = k72) {
    return check(vpk::serialise(c), name, version, [&](Package& p, PackageReader& r) {
      return verifyPackageSignatureWith(key_.trust, secure, p, r);
    });
  }

  static vpk::SigningKey key_;
  static vpk::SigningKey otherKey_;
};

vpk::SigningKey SignatureTest::key_;
vpk::SigningKey SignatureTest::otherKey_;

// The two usual results: reader still on the signature part, nothing left unconsumed, copy exact;
// only acceptance differs.
const Outcome kAccepted{true, part::Signature, 0, true};
const Outcome kRefused{false, part::Signature, 0, true};

TEST_F(SignatureTest, ValidEddsaIsAcceptedEvenOnASecureSystemAt72) {
  // Both settings of the recipe's sha256 option must give the same EdDSA result.
  for (bool sha256 : {true, false}) {
    vpk::Container c = signedWith(container(vpk::SignatureKind::Full, sha256), key_);
    EXPECT_EQ(verify(c, true), kAccepted) << "sha256 " << sha256;
    // The EdDSA signature covers the whole 32-byte digest area.
    vpk::Container other = signedWith(container(vpk::SignatureKind::Full, sha256), otherKey_);
    EXPECT_EQ(verify(other, true), kRefused);
  }
}

TEST_F(SignatureTest, InvalidEddsaFallsBackToLegacyExactlyWhenThePolicyAllows) {
  vpk::Container c = signedWith(container(vpk::SignatureKind::Full), key_);
  // Byte 100 lies past the first 68 bytes, inside the EdDSA half, leaving the legacy half intact;
  // byte 40 below falls in the legacy half.
  c.find(part::Signature)->data[100] ^= 0x01;
  const struct {
    bool secure;
    std::string name;
    uint32_t version;
    bool accepted;
  } cases[] = {
      {false, "kite", k71beta3, true},
      {true, "kite", k71beta3, false},
      {false, "kite", k72, false},
      {false, "branding", k72, true},
  };
  // Legacy is a fallback only when the system is not secure and the name and version allow it:
  // kite at 7.1beta3 yes, at 7.2 no, branding at 7.2 yes.
  for (const auto& t : cases) {
    Outcome o = verify(c, t.secure, t.name, t.version);
    EXPECT_EQ(o, (Outcome{t.accepted, part::Signature, 0, true})) << t.name << " " << versionText(t.version);
  }
  // A broken legacy half with a broken EdDSA half is refused where legacy is allowed.
  c.find(part::Signature)->data[40] ^= 0x01;
  EXPECT_EQ(verify(c, false, "kite", k71beta3), kRefused);
}

TEST_F(SignatureTest, LegacyPolicyByVersionAndName) {
  vpk::Container c = signedWith(container(vpk::SignatureKind::Legacy), key_);
  const struct {
    std::string name;
    uint32_t version;
    bool accepted;
  } cases[] = {
      {"kite", makeVersion(5, 26, 'f', 0), true},     {"kite", makeVersion(6, 46, 'f', 8), true},
      {"kite", makeVersion(6, 46, 'f', 9), false},    {"kite", makeVersion(6, 47, 'a', 1), true},
      {"kite", makeVersion(6, 47, 'f', 1), true},     {"kite", makeVersion(6, 48, 'f', 0), true},
      {"kite", makeVersion(6, 48, 'f', 1), false},    {"kite", makeVersion(6, 49, 'f', 0), false},
      {"kite", makeVersion(7, 0, 'a', 1), true},      {"kite", k71beta3, true},
      {"kite", makeVersion(7, 1, 'c', 1), false},     {"kite", makeVersion(7, 1, 'f', 0), false},
      {"kite", k72, false},                           {"branding", k72, true},
      {"branding", 0xFFFFFFFF, true},                 {"Branding", k72, false},
  };
  // Each entry is checked directly and through a full verify; with secure set,
  // legacySignatureAllowed refuses every entry, branding included.
  for (const auto& t : cases) {
    std::string label = t.name + "-" + versionText(t.version);
    EXPECT_EQ(legacySignatureAllowed(t.name, t.version, false), t.accepted) << label;
    EXPECT_FALSE(legacySignatureAllowed(t.name, t.version, true)) << label;
    EXPECT_EQ(verify(c, false, t.name, t.version).accepted, t.accepted) << label;
  }
  // Secure refuses a valid legacy signature even for branding at a version the policy otherwise
  // accepts.
  EXPECT_EQ(verify(c, true, "branding", k71beta3), kRefused);
}

TEST_F(SignatureTest, SizeOfTheSignaturePart) {
  // size: the signature part's size (the tail after the signature is filler
  // the reader skips); kind: the signature that fills its head.
  const struct {
    vpk::SignatureKind kind;
    size_t size;
    bool corruptEddsa;
    Outcome outcome;
  } cases[] = {
      {vpk::SignatureKind::Legacy, 68, false, {true, part::Signature, 0, true}},
      {vpk::SignatureKind::Legacy, 100, false, {true, part::Signature, 32, true}},
      // 131 bytes: the EdDSA signature is one byte short and not looked at.
      {vpk::SignatureKind::Full, 131, false, {true, part::Signature, 63, true}},
      {vpk::SignatureKind::Full, 132, false, {true, part::Signature, 0, true}},
      {vpk::SignatureKind::Full, 140, false, {true, part::Signature, 8, true}},
      {vpk::SignatureKind::Full, 140, true, {true, part::Signature, 8, true}},
      {vpk::SignatureKind::Legacy, 67, false, {false, part::Signature, 67, true}},
      {vpk::SignatureKind::Legacy, 0, false, {false, part::Signature, 0, true}},
  };
  for (const auto& t : cases) {
    // The part is sized first so the signed part header carries t.size; signing then fills it, and
    // the signed bytes are kept as the head of a part of exactly that size.
    vpk::Container c = container(t.kind);
    vpk::Part& sig = *c.find(part::Signature);
    sig.data.assign(t.size, '\0');  // the size the signed part header carries
    vpk::signContainer(c, vpk::makeSigner(key_));
    std::string head = sig.data;
    sig.data.assign(t.size, '\x5a');
    // The head is cut when t.size is shorter than what signing wrote (0, 67, 131), and 0x5a filler
    // follows it when longer. For example, Full at 140 gives 132 signed bytes plus 8 filler, so 8
    // are left.
    sig.data.replace(0, std::min(head.size(), t.size), head, 0, std::min(head.size(), t.size));
    // Byte 70 lies in the EdDSA half, so at 7.1beta3 the intact legacy half still accepts; at 131
    // bytes only 68 are consumed, leaving 63.
    if (t.corruptEddsa) sig.data[70] ^= 0x01;
    EXPECT_EQ(verify(c, false, "kite", k71beta3), t.outcome) << t.size;
    // Only the EdDSA signature counts at 7.2.
    bool eddsaValid = t.size >= 132 && !t.corruptEddsa;
    // EdDSA needs the full 132 bytes and an unbroken second half.
    EXPECT_EQ(verify(c, false, "kite", k72).accepted, eddsaValid) << t.size;
  }
}

TEST_F(SignatureTest, LegacySignsTheFirst20BytesOfASha256Digest) {
  vpk::Container c = signedWith(container(vpk::SignatureKind::Legacy, true), key_);
  EXPECT_EQ(verify(c, false, "kite", k71beta3), kAccepted);
  // The same check value and response verify against any digest that shares
  // those 20 bytes.
  uint8_t digest[32];
  // Any 32 bytes serve; i * 7 just makes every byte different.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 7);
  uint8_t sig[68];
  ASSERT_TRUE(vpk::signLegacy(key_, digest, sig));
  EXPECT_TRUE(verifyLegacySignature(key_.trust, digest, sig));
  // Byte 19 is the last of the 20 digest bytes that are signed.
  digest[19] ^= 1;
  EXPECT_FALSE(verifyLegacySignature(key_.trust, digest, sig));
  digest[19] ^= 1;
  // The right signature checked against another key's trust must fail.
  EXPECT_FALSE(verifyLegacySignature(otherKey_.trust, digest, sig));
  // Each field of the signature counts; the first 20 bytes do not.
  for (size_t at : {20u, 35u, 36u, 67u}) {
    // Each flip is undone before the next, so exactly one byte differs at each check.
    sig[at] ^= 0x40;
    EXPECT_FALSE(verifyLegacySignature(key_.trust, digest, sig)) << at;
    sig[at] ^= 0x40;
  }
  sig[0] ^= 0xff;
  sig[19] ^= 0xff;
  EXPECT_TRUE(verifyLegacySignature(key_.trust, digest, sig));
}

TEST_F(SignatureTest, WhatTheSignatureCovers) {
  using Mutation = std::function<void(vpk::Container&)>;
  // Flips the low bit of one byte in the first part of the given type; that part must exist.
  auto flipIn = [](int32_t type, size_t at) {
    return [=](vpk::Container& c) { c.find(static_cast<uint16_t>(type))->data[at] ^= 0x01; };
  };
  const struct {
    const char* what;
    Mutation change;
    bool accepted;
  } cases[] = {
      {"nothing", [](vpk::Container&) {}, true},
      {"header part", flipIn(part::Header, 17), false},
      {"skipped text part", flipIn(part::Text2, 3), false},
      {"part of an unread type", flipIn(7, 0), false},
      {"payload", flipIn(part::Payload, 5), false},
      {"signature part header", [](vpk::Container& c) { c.find(part::Signature)->sizeField = 133; }, false},
      {"file header length", [](vpk::Container& c) { c.lengthField = 12345; }, true},
      {"bytes after the signature part",
       [](vpk::Container& c) { c.trailer = std::string("\x07\x00\x02\x00\x00\x00zz", 8); }, true},
      {"part after the signature part", [](vpk::Container& c) { c.parts.push_back(raw(7, "late")); }, true},
  };
  // The signature part's size field and every part before it are covered. The file header length,
  // trailing bytes and parts after the signature part are not.
  for (bool eddsa : {true, false}) {
    vpk::SignatureKind kind = eddsa ? vpk::SignatureKind::Full : vpk::SignatureKind::Legacy;
    for (const auto& t : cases) {
      // A freshly signed container per case keeps the mutations from piling up.
      vpk::Container c = signedWith(container(kind), key_);
      t.change(c);
      // EdDSA alone at 7.2, legacy alone at 7.1beta3.
      uint32_t version = eddsa ? k72 : k71beta3;
      EXPECT_EQ(verify(c, false, "kite", version).accepted, t.accepted)
          << t.what << (eddsa ? " (EdDSA)" : " (legacy)");
    }
  }
}

TEST_F(SignatureTest, RefusedUnlessAtTheSignaturePartOfAHashingReader) {
  std::string file = vpk::serialise(signedWith(container(vpk::SignatureKind::Full), key_));
  Package package("kite");
  package.version = k72;
  {
    std::istringstream in(file);
    // Hashing, but still on the header part.
    PackageReader reader(in, true);
    reader.addWanted(part::Header);
    reader.addWanted(part::Signature);
    ASSERT_EQ(reader.next(), part::Header);
    EXPECT_FALSE(verifyPackageSignatureWith(key_.trust, false, package, reader));
  }
  {
    std::istringstream in(file);
    // On the signature part, but the reader does not hash.
    PackageReader reader(in, false);
    reader.addWanted(part::Signature);
    ASSERT_EQ(reader.next(), part::Signature);
    EXPECT_FALSE(verifyPackageSignatureWith(key_.trust, false, package, reader));
  }
  {
    // A package without a signature part never gets there.
    std::istringstream in(vpk::serialise(container(vpk::SignatureKind::None)));
    PackageReader reader(in, true);
    reader.addWanted(part::Signature);
    EXPECT_EQ(reader.next(), -1);
    // With no signature part the reader ends at -1, and the verifier must still refuse.
    EXPECT_FALSE(verifyPackageSignatureWith(key_.trust, false, package, reader));
  }
}

// The compiled-in trust is the development trust; "/ram/SECURE" is looked up
// at the time of the call.
TEST_F(SignatureTest, BuiltinTrustAndSecureMarker) {
  const vpk::SigningKey& dev = vpk::devSigningKey();
  // All three are checked as kite at 7.1beta3, where legacy is allowed unless the system is
  // secure.
  std::string full = vpk::serialise(signedWith(container(vpk::SignatureKind::Full), dev));
  std::string legacy = vpk::serialise(signedWith(container(vpk::SignatureKind::Legacy), dev));
  std::string foreign = vpk::serialise(signedWith(container(vpk::SignatureKind::Full), key_));
  auto builtin = [](Package& p, PackageReader& r) { return verifyPackageSignature(p, r); };
  FakeRoot root;
  std::string outcome = callInRoot(root, [&] {
    std::string s;
    for (const std::string* f : {&full, &legacy, &foreign}) s += check(*f, "kite", k71beta3, builtin).accepted ? "1" : "0";
    // An empty file is enough: its presence alone switches to secure.
    std::ofstream("/ram/SECURE") << "";
    for (const std::string* f : {&full, &legacy, &foreign}) s += check(*f, "kite", k71beta3, builtin).accepted ? "1" : "0";
    return s;
  });
  // Without the marker: full 1, legacy 1, foreign key 0; with it: full 1, legacy 0, foreign 0.
  EXPECT_EQ(outcome, "110100");
}

}  // namespace
