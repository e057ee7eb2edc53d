// The CMS layer: identities from PKCS#12, detached SignedData, verification
// and chain rules, checked against OpenSSL's own CMS implementation.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>

#include "src/cms/chain.h"
#include "src/cms/identity.h"
#include "src/cms/oids.h"
#include "src/cms/signed_data.h"
#include "src/util/hex.h"
#include "tests/sign_fixtures.h"

using namespace kavro_desktop_lib::cms;
using namespace sign_test;

namespace {

// Counts seconds from the clock's epoch, 1970-01-01 UTC, so at(1704110407) is 2024-01-01 12:00:07
// and a negative argument gives a date before 1970.
SystemTime at(long long secs) { return SystemTime{} + std::chrono::seconds(secs); }
SystemTime now() { return std::chrono::system_clock::now(); }

// A file that does not open becomes an exception, which gtest reports as a failure of the running
// test, so callers use the identity without checking a result. The value is moved out of the
// result because the identity is handed on, not kept here.
SigningIdentity load(const std::string& p12, const std::string& pass = kPassword) {
  auto id = SigningIdentity::from_pkcs12(read(p12), pass);
  if (!id.ok()) throw std::runtime_error(id.error().display());
  return std::move(id).value();
}

std::string lower(std::string s) {
  // The cast to unsigned char comes first because std::tolower has undefined behaviour for
  // negative values, which a plain char may hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads two digits at a time, so "EFD4" gives the bytes EF and D4. An odd last digit is dropped,
// and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(std::string_view h) {
  std::string o;
  for (size_t i = 0; i + 1 < h.size(); i += 2) o += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return o;
}

// openssl cms -verify as an outside judge of a detached signature.
bool openssl_accepts(const std::string& cms, const std::string& content) {
  // The random suffix keeps the files of successive calls in the shared test folder apart.
  std::string d = dir() + "/oracle-" + std::to_string(rand());
  write(d + ".sig", cms);
  write(d + ".bin", content);
  // -binary stops OpenSSL from translating line ends, which would change the digest. -purpose any
  // lifts its check of the certificate's purpose, so the exit status depends on the signature, the
  // content and the path to the test CA.
  return run("openssl cms -verify -binary -inform DER -in " + d + ".sig -content " + d + ".bin -CAfile " +
             ca().cert_pem + " -purpose any -out /dev/null") == 0;
}

}  // namespace

TEST(CmsIdentity, LoadsEveryKeyTypeFromModernAndLegacyFiles) {
  struct Case {
    const Identity& id;
    PrivateKey::Kind kind;
    bool pss;
  } cases[] = {{rsa(), PrivateKey::Kind::Rsa, false},
               {pss(), PrivateKey::Kind::Rsa, true},
               {p256(), PrivateKey::Kind::P256, false},
               {p384(), PrivateKey::Kind::P384, false}};
  for (const auto& c : cases) {
    // Both encodings of the same identity must give the same result, so every expectation below
    // runs twice for each key type.
    for (const std::string& file : {c.id.p12, c.id.p12_legacy}) {
      SCOPED_TRACE(file);
      SigningIdentity id = load(file);
      EXPECT_EQ(id.key.kind(), c.kind);
      EXPECT_EQ(id.rsa_pss, c.pss);
      EXPECT_EQ(id.certificate.der, c.id.der);
      // The chain holds only the other certificates of the file: the signer's own is in
      // id.certificate and must not appear here again.
      ASSERT_EQ(id.chain.size(), 1u);
      EXPECT_EQ(id.chain[0], ca().der);
      EXPECT_EQ(id.summary().issuer, "Kavro Test CA");
      // The debug text may end up in logs, so it must not carry a PEM private key; the chain
      // length checked next shows that the text is not simply empty.
      EXPECT_EQ(id.debug().find("PRIVATE"), std::string::npos);
      EXPECT_NE(id.debug().find("chain_len: 1"), std::string::npos);
    }
  }
}

TEST(CmsIdentity, RefusesWrongPasswordsAndOtherFiles) {
  // A wrong password, a missing one, foreign bytes and an empty input all give the same kind and
  // the same message, which names both causes because the reader does not tell them apart.
  struct Case {
    std::string bytes, pass;
  } cases[] = {{read(rsa().p12), "sbagliata"}, {read(rsa().p12_legacy), ""}, {"not a pkcs12 file", kPassword}, {"", ""}};
  for (const auto& c : cases) {
    auto r = SigningIdentity::from_pkcs12(c.bytes, c.pass);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CmsError::Kind::WrongPassword);
    EXPECT_EQ(r.error().display(), "Password del certificato errata o file PKCS#12 non leggibile");
  }
}

TEST(CmsIdentity, RefusesUnsupportedKeysAndKeylessFiles) {
  // For the two EC keys the detail is the OID of the curve; for Ed25519, which has no curve
  // parameter, it is the OID of the key algorithm itself.
  struct Case {
    const char* kind;
    std::string detail;
  } cases[] = {{"p521", "curva EC 1.3.132.0.35"}, {"secp256k1", "curva EC 1.3.132.0.10"}, {"ed25519", "1.3.101.112"}};
  for (const auto& c : cases) {
    // The files are opened with the right password, so the refusal comes from the key type and not
    // from decryption.
    Identity id = make_identity(std::string("odd-") + c.kind, c.kind, {.cn = c.kind}, &ca());
    auto r = SigningIdentity::from_pkcs12(read(id.p12), kPassword);
    ASSERT_FALSE(r.ok()) << c.kind;
    EXPECT_EQ(r.error().display(), "Tipo di chiave non supportato: " + c.detail);
  }
  // The password "x" is correct here as well: the file opens, and what is reported is the lack of
  // a key paired with a certificate, not a wrong password.
  std::string certs_only = dir() + "/certs-only.p12";
  ASSERT_EQ(run("openssl pkcs12 -export -nokeys -in " + rsa().cert_pem + " -passout pass:x -out " + certs_only), 0);
  auto r = SigningIdentity::from_pkcs12(read(certs_only), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Il file PKCS#12 non contiene una chiave privata abbinata a un certificato");
}

TEST(CmsIdentity, FileWithoutMacStillNeedsThePasswordToDecrypt) {
  // Without a MAC there is no integrity check that could reject the password early, so "altro" has
  // to be caught when decryption of the contents fails.
  std::string nomac = dir() + "/nomac.p12";
  ASSERT_EQ(run("openssl pkcs12 -export -nomac -inkey " + rsa().key_pem + " -in " + rsa().cert_pem +
                " -passout pass:segreto -out " + nomac), 0);
  EXPECT_TRUE(SigningIdentity::from_pkcs12(read(nomac), "segreto").ok());
  EXPECT_FALSE(SigningIdentity::from_pkcs12(read(nomac), "altro").ok());
}

TEST(CmsNames, DisplayNamesAndTimes) {
  // CN as BMPString "Zoë"; blank CN falls back to RFC 4514; first usable CN wins.
  std::string bmp_name = der::sequence({der::tlv(der::kSet, der::sequence({der::oid("2.5.4.3"),
      der::tlv(der::kBmpString, std::string("\0Z\0o\0\xeb", 6))}))});
  // BMPString holds two bytes per character, high byte first. The six bytes are Z, o and U+00EB,
  // and the last becomes C3 AB in UTF-8. The length 6 is passed explicitly because the literal
  // contains zero bytes.
  EXPECT_EQ(display_name(bmp_name), "Zo\xc3\xab");
  auto rdn = [](const char* oid, uint8_t tag, std::string v) {
    return der::tlv(der::kSet, der::sequence({der::oid(oid), der::tlv(tag, v)}));
  };
  // The CN is two spaces, which counts as blank, so the whole name is printed instead.
  std::string blank = der::tlv(der::kSequence, rdn("2.5.4.6", der::kPrintableString, "IT") + rdn("2.5.4.3", der::kUtf8String, "  ") +
                                                   rdn("2.5.4.10", der::kUtf8String, "Rossi, Bianchi"));
  // RFC 4514 lists the parts from last to first, hence O, CN, C for a name encoded as C, CN, O.
  // The comma inside the value is escaped, and so are the leading and the trailing space, which
  // here are the whole CN.
  EXPECT_EQ(display_name(blank), "O=Rossi\\, Bianchi,CN=\\ \\ ,C=IT");
  // The empty first CN is skipped, not returned; of the two usable ones the earlier is taken.
  std::string two = der::tlv(der::kSequence, rdn("2.5.4.3", der::kUtf8String, "") + rdn("2.5.4.3", der::kUtf8String, "Primo") +
                                                 rdn("2.5.4.3", der::kUtf8String, "Secondo"));
  EXPECT_EQ(display_name(two), "Primo");
  EXPECT_EQ(display_name(der::sequence({})), "");

  EXPECT_EQ(decode_time(der::tlv(der::kUtcTime, "240301090500Z")), "2024-03-01 09:05:00");
  // A two-digit year of 50 or more belongs to the 1900s, so 50 means 1950. The year 2050 can only
  // be written as GeneralizedTime, as the next case does.
  EXPECT_EQ(decode_time(der::tlv(der::kUtcTime, "500101000000Z")), "1950-01-01 00:00:00");
  EXPECT_EQ(decode_time(der::tlv(der::kGeneralizedTime, "20500101000000Z")), "2050-01-01 00:00:00");
  // Month 13 has the right shape but is no date. The case after it has a good date under a tag
  // that is not a time type. Both give an empty result.
  EXPECT_FALSE(decode_time(der::tlv(der::kUtcTime, "241301090500Z")));
  EXPECT_FALSE(decode_time(der::tlv(der::kOctetString, "240301090500Z")));
}

TEST(CmsSign, EverySignatureVerifiesHereAndInOpenSsl) {
  std::string content = "%PDF-1.7 contenuto firmato " + std::string(1000, 'x');
  for (const Identity* fx : {&rsa(), &pss(), &p256(), &p384()}) {
    SCOPED_TRACE(fx->cert_pem);
    SigningIdentity id = load(fx->p12);
    auto cms = sign_detached(id, content, now());
    ASSERT_TRUE(cms.ok()) << cms.error().display();
    // The outside check comes before our own verification: if signer and verifier shared the same
    // mistake, verify_detached alone would still pass.
    EXPECT_TRUE(openssl_accepts(cms.value(), content));
    auto v = verify_detached(cms.value(), content);
    ASSERT_TRUE(v.ok()) << v.error().display();
    EXPECT_TRUE(v.value().digest_matches);
    EXPECT_TRUE(v.value().signature_valid);
    EXPECT_EQ(v.value().certificate_der, fx->der);
    // The digest follows the key: P-384 signs with SHA-384, the other three with SHA-256.
    EXPECT_EQ(v.value().digest_algorithm, fx == &p384() ? "SHA-384" : "SHA-256");
    EXPECT_TRUE(v.value().signing_time.has_value());
    ASSERT_EQ(v.value().chain.size(), 1u);
    EXPECT_EQ(v.value().chain[0], ca().der);
    // One more byte changes the digest of the content, but the signature covers the signed
    // attributes, which carry the old digest. So the digest no longer matches while the signature
    // itself stays valid, and the two flags must be read together.
    auto tampered = verify_detached(cms.value(), content + "!");
    ASSERT_TRUE(tampered.ok());
    EXPECT_FALSE(tampered.value().digest_matches);
    EXPECT_TRUE(tampered.value().signature_valid);
    // The estimate is made without the content, and must never be smaller than the real CMS, or a
    // space reserved from it would be too short.
    auto size = signed_size_estimate(id);
    ASSERT_TRUE(size.ok());
    EXPECT_GE(size.value(), cms.value().size());
    // RSA signatures have the length of the modulus, so the difference is exact. ECDSA signatures
    // are DER with two integers whose lengths vary from one signature to the next, so for P-384
    // only a lower bound can be checked.
    if (fx == &rsa() || fx == &pss()) EXPECT_EQ(size.value() - cms.value().size(), 2u);
    if (fx == &p384()) EXPECT_GE(size.value() - cms.value().size(), 2u);
  }
}

TEST(CmsSign, EcdsaIsDeterministicAndPssIsNot) {
  SigningIdentity ec = load(p256().p12), ps = load(pss().p12);
  // Both calls get the same time because it is written into the signed attributes: with two
  // different times even a deterministic signature would differ.
  SystemTime t = at(1767225600);
  EXPECT_EQ(sign_detached(ec, "abc", t).value(), sign_detached(ec, "abc", t).value());
  // PSS mixes a random salt into each signature, so equal input must not give equal bytes.
  EXPECT_NE(sign_detached(ps, "abc", t).value(), sign_detached(ps, "abc", t).value());
}

TEST(CmsSign, SigningTimeEncodings) {
  SigningIdentity id = load(p256().p12);
  // The first two cases are one second apart: 2049-12-31 23:59:59 is the last time written as
  // UTCTime, and from 2050 on GeneralizedTime is needed because the two-digit year would read as
  // 1950.
  struct Case {
    long long secs;
    std::string encoded;
  } cases[] = {{2524607999LL, der::tlv(der::kUtcTime, "491231235959Z")},
               {2524608000LL, der::tlv(der::kGeneralizedTime, "20500101000000Z")},
               {1704110407LL, der::tlv(der::kUtcTime, "240101120007Z")}};
  for (const auto& c : cases) {
    // The extra 900 ms must be cut off, not rounded: rounding would move the first case into 2050
    // and change its encoding.
    auto cms = sign_detached(id, "x", at(c.secs) + std::chrono::milliseconds(900));
    ASSERT_TRUE(cms.ok());
    // Searches the raw bytes for the complete element, tag and length included, so a right date
    // under the wrong type does not pass.
    EXPECT_NE(cms.value().find(c.encoded), std::string::npos) << c.secs;
  }
  // One day before the epoch is refused with an error instead of being encoded.
  auto early = sign_detached(id, "x", at(-86400));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().display(), "Firma fallita: data di firma precedente al 1970");
}

TEST(CmsSign, StructureFollowsTheFixedLayout) {
  SigningIdentity id = load(pss().p12);
  der::Bytes cms = sign_detached(id, "x", now()).value();
  auto sd = parse_signed_data(cms).value();
  const SignerInfo& si = sd.signer_infos.at(0);
  EXPECT_EQ(si.signature_oid, oids::kRsaPss);
  // The same algorithm identifier, with an explicit NULL as parameters, is used twice: for the
  // message hash in [0] and for the hash inside MGF1 in [1]. [2] is the salt length, 32 bytes like
  // a SHA-256 digest. The trailer field has its default value, which DER leaves out.
  der::Bytes sha256 = der::sequence({der::oid(oids::kSha256), der::null()});
  der::Bytes expect = der::sequence({der::tlv(0xa0, sha256), der::tlv(0xa1, der::sequence({der::oid(oids::kMgf1), sha256})),
                                     der::tlv(0xa2, der::integer(32))});
  EXPECT_EQ(*si.signature_params, expect);
  ASSERT_EQ(si.signed_attrs->size(), 3u);
  // The order is that of the encodings, as DER sorts a SET OF, not that of the OIDs. The length
  // byte decides: 24 for the content type, 28 for a UTCTime signing time, 47 for a SHA-256 message
  // digest.
  const char* order[] = {oids::kContentType, oids::kSigningTime, oids::kMessageDigest};
  // Skips the two bytes of tag and length of the attribute's SEQUENCE and takes the OID element
  // after them: 2 bytes of header and 9 of content make 11.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*si.signed_attrs)[i].whole.substr(2, 11), der::oid(order[i])) << i;
  // Certificates as a DER SET OF: sorted by encoding, not in chain order.
  ASSERT_EQ(sd.certificates.size(), 2u);
  EXPECT_LT(sd.certificates[0].der, sd.certificates[1].der);

  SigningIdentity plain = load(rsa().p12);
  auto rsd = parse_signed_data(sign_detached(plain, "x", now()).value()).value();
  // For a plain RSA key the signature algorithm is the generic rsaEncryption with NULL parameters;
  // the hash is stated only in the digest algorithm.
  EXPECT_EQ(rsd.signer_infos[0].signature_oid, oids::kRsaEncryption);
  EXPECT_EQ(*rsd.signer_infos[0].signature_params, der::null());
}

TEST(CmsSign, Rfc6979PublishedVectors) {
  // RFC 6979 A.2.5 (P-256) and A.2.6 (P-384), message "sample".
  struct Case {
    const char* curve;
    DigestAlg alg;
    // In hex: x is the private key, k the nonce expected from it and the message, r and s the two
    // halves of the signature.
    const char *x, *k, *r, *s;
  } cases[] = {
      {"P-256", DigestAlg::Sha256, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
       "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"P-384", DigestAlg::Sha384,
       "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
       "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA2907E3E83BA95368623B8C4686915CF9",
       "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
       "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curve);
    BIGNUM* x = nullptr;
    BN_hex2bn(&x, c.x);
    int nid = std::string(c.curve) == "P-256" ? NID_X9_62_prime256v1 : NID_secp384r1;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    der::Bytes hash = c.alg.digest(std::string("sample"));
    // The nonce is checked on its own first, so a failure here points to the derivation and one
    // further down to the signing. The vectors are in upper case and the encoder writes lower
    // case, hence lower().
    EXPECT_EQ(kavro_desktop_lib::hex::encode(rfc6979_nonce(x, EC_GROUP_get0_order(group), c.alg, hash)), lower(c.k));
    // The whole signature with a key built from x.
    EC_POINT* pub = EC_POINT_new(group);
    // With no second point given this multiplies the curve's generator by x, which is the public
    // key that belongs to the private scalar.
    EC_POINT_mul(group, pub, x, nullptr, nullptr, nullptr);
    // Large enough for both curves: an uncompressed P-384 point takes 1 + 48 + 48 = 97 bytes.
    unsigned char pt[200];
    size_t ptlen = EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, pt, sizeof pt, nullptr);
    unsigned char priv[64];
    // Pads to the full width of the curve, (256 + 7) / 8 = 32 or (384 + 7) / 8 = 48 bytes, so
    // leading zeros of the scalar are kept.
    int privlen = BN_bn2binpad(x, priv, (EC_GROUP_get_degree(group) + 7) / 8);
    // The array stores pointers to pt and priv, not copies. Both must stay alive until
    // EVP_PKEY_fromdata has run, and reversing priv after the array is built still changes what
    // OpenSSL reads.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("group", const_cast<char*>(nid == NID_secp384r1 ? "secp384r1" : "prime256v1"), 0),
        OSSL_PARAM_construct_octet_string("pub", pt, ptlen),
        OSSL_PARAM_construct_BN("priv", priv, static_cast<size_t>(privlen)),
        OSSL_PARAM_construct_end()};
    // OSSL_PARAM BNs are native-endian; build the scalar that way.
    std::reverse(priv, priv + privlen);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 1);
    auto sig = ecdsa_sign_deterministic(key, c.alg, hash);
    ASSERT_TRUE(sig.ok());
    // The expected signature is put together from the published r and s. Both r values and both s
    // values start with a byte of 0x80 or more, so their DER integers need a zero byte in front to
    // stay positive, which is why they go through integer_from_unsigned.
    std::string want_r = unhex(c.r), want_s = unhex(c.s);
    auto int_tlv = [](const std::string& v) { return der::integer_from_unsigned(v); };
    EXPECT_EQ(kavro_desktop_lib::hex::encode(sig.value()), kavro_desktop_lib::hex::encode(der::sequence({int_tlv(want_r), int_tlv(want_s)})));
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    EC_POINT_free(pub);
    EC_GROUP_free(group);
    BN_free(x);
  }
}

TEST(CmsVerify, FaultsThatStopTheCheck) {
  SigningIdentity id = load(rsa().p12);
  der::Bytes cms = sign_detached(id, "dati", now()).value();
  // Zero padding after the CMS, as a /Contents value carries it.
  auto padded = verify_detached(cms + std::string(16, '\0'), "dati");
  // Bytes after the end of the structure are an error and are not skipped, so a caller must trim
  // the padding before verifying.
  ASSERT_FALSE(padded.ok());
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // parser's own detail after it free.
  EXPECT_EQ(padded.error().display().rfind("Struttura CMS non valida: ContentInfo: ", 0), 0u);
  // Not SignedData.
  der::Bytes data_ci = der::sequence({der::oid(oids::kData), der::tlv(0xa0, der::octet_string("x"))});
  // The ContentInfo is well formed; only its type is wrong, and the message names the OID found.
  EXPECT_EQ(verify_detached(data_ci, "x").error().display(),
            "Struttura CMS non valida: tipo di contenuto 1.2.840.113549.1.7.1 invece di SignedData");
  // Signer certificate left out of the SignedData.
  std::string d = dir() + "/nocerts";
  write(d + ".bin", "dati");
  ASSERT_EQ(run("openssl cms -sign -binary -nocerts -outform DER -md sha256 -in " + d + ".bin -signer " + rsa().cert_pem +
                " -inkey " + rsa().key_pem + " -out " + d + ".sig"), 0);
  // Without the signer's certificate there is no public key to check with, so the result is an
  // error and not a negative verdict.
  auto nocert = verify_detached(read(d + ".sig"), "dati");
  ASSERT_FALSE(nocert.ok());
  EXPECT_EQ(nocert.error().kind(), CmsError::Kind::NoSignerCertificate);
  // An attached signature.
  ASSERT_EQ(run("openssl cms -sign -binary -nodetach -outform DER -md sha256 -in " + d + ".bin -signer " + rsa().cert_pem +
                " -inkey " + rsa().key_pem + " -out " + d + "-att.sig"), 0);
  EXPECT_EQ(verify_detached(read(d + "-att.sig"), "dati").error().display(),
            "Struttura CMS non valida: il CMS incapsula un contenuto: non è una firma detached");
  // OpenSSL's own detached signatures verify here (subject key id included).
  ASSERT_EQ(run("openssl cms -sign -binary -keyid -outform DER -md sha384 -in " + d + ".bin -signer " + p256().cert_pem +
                " -inkey " + p256().key_pem + " -out " + d + "-kid.sig"), 0);
  // The signer is named by subject key identifier instead of issuer and serial number. The digest
  // is SHA-384 on a P-256 key, a pair our signer does not produce: the verifier must take the
  // digest from the CMS, not infer it from the curve.
  auto kid = verify_detached(read(d + "-kid.sig"), "dati");
  ASSERT_TRUE(kid.ok()) << kid.error().display();
  EXPECT_TRUE(kid.value().digest_matches && kid.value().signature_valid);
  EXPECT_EQ(kid.value().digest_algorithm, "SHA-384");
  // The certificate can be read without the signed content.
  EXPECT_EQ(signer_certificate(read(d + "-kid.sig")).value(), p256().der);
}

TEST(CmsVerify, SignatureFaultsOnlyMakeTheResultNegative) {
  SigningIdentity id = load(p256().p12);
  der::Bytes cms = sign_detached(id, "dati", now()).value();
  auto sd = parse_signed_data(cms).value();
  der::View sig = sd.signer_infos[0].signature;
  // Flip the last byte of s inside the DER signature.
  der::Bytes bad = cms;
  // The signature is found by its value in the encoded CMS, since the parsed view gives no offset
  // to patch at.
  size_t at = bad.find(der::Bytes(sig));
  // The DER signature ends with the lowest byte of s. Changing one bit there keeps every length
  // intact, so the CMS still parses and only the mathematics fails.
  bad[at + sig.size() - 1] ^= 1;
  auto v = verify_detached(bad, "dati");
  // The call itself succeeds: a bad signature is a finding in the result, while an error is kept
  // for input that cannot be checked. The digest still matches because content and attributes are
  // untouched.
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v.value().digest_matches);
  EXPECT_FALSE(v.value().signature_valid);
}

namespace {

struct ChainCase {
  const char* name;
  std::string signer;
  std::vector<der::Bytes> intermediates;
  std::vector<der::Bytes> roots;
  // Empty means the chain must be trusted.
  std::optional<ChainFailure> expect;
};

}  // namespace

TEST(CmsChain, PurposesTimesAndTrustAnchors) {
  const long day = 86400;
  // The intermediate is limited to a single purpose, the OID for document signing, which narrows
  // what the certificates below it can be used for.
  static Identity inter = make_identity("inter", "p256", {.cn = "Intermedia", .ca = true, .eku = {"1.3.6.1.5.5.7.3.36"}}, &ca());
  static Identity inter_sha1 = make_identity("inter-sha1", "rsa", {.cn = "Intermedia SHA-1", .ca = true}, &ca());
  // A null issuer gives a self-signed certificate; otherwise the issuer's key signs the leaf.
  auto leaf = [&](const char* n, CertProfile s, const Identity* issuer) { return make_identity(n, "p256", s, issuer); };
  Identity plain = leaf("c-plain", {.cn = "plain"}, &ca());
  Identity server = leaf("c-server", {.cn = "server", .eku = {"serverAuth"}}, &ca());
  Identity email = leaf("c-email", {.cn = "email", .eku = {"emailProtection"}}, &ca());
  Identity adobe = leaf("c-adobe", {.cn = "adobe", .eku = {"1.2.840.113583.1.1.5"}}, &ca());
  // The validity limits are offsets from the present in seconds: from 30 days ago until yesterday
  // here, from tomorrow on for the next one.
  Identity expired = leaf("c-expired", {.cn = "expired", .not_before = -30 * day, .not_after = -day}, &ca());
  Identity future = leaf("c-future", {.cn = "future", .not_before = day, .not_after = 30 * day}, &ca());
  Identity self = leaf("c-self", {.cn = "self"}, nullptr);
  // Trusting this certificate as a root does not help when it is also the signer: as a CA it is
  // refused as end entity, while the plain self-signed one passes once it is a root.
  Identity self_ca = leaf("c-selfca", {.cn = "selfca", .ca = true}, nullptr);
  // The leaf allows only emailProtection and its issuer only document signing. Each is accepted
  // alone, but no single purpose holds along the whole path. The leaf after it has no EKU, so the
  // issuer's purpose remains.
  Identity under_inter = leaf("c-under", {.cn = "under", .eku = {"emailProtection"}}, &inter);
  Identity under_inter_doc = leaf("c-underdoc", {.cn = "underdoc"}, &inter);
  // The SHA-1 is in the leaf's signature, made with the intermediate's key; the profile of the
  // intermediate itself does not ask for it.
  Identity under_sha1 = leaf("c-sha1", {.cn = "sha1", .md = "SHA1"}, &inter_sha1);
  Identity email_unknown = leaf("c-email-unknown", {.cn = "email2", .eku = {"emailProtection"}}, &inter);
  Identity server_unknown = leaf("c-server-unknown", {.cn = "server2", .eku = {"serverAuth"}}, &inter);
  std::vector<der::Bytes> roots{ca().der};
  // Several rows have more than one possible reason, and the row fixes which is reported. With an
  // unknown issuer, a leaf for serverAuth only is still called unfit for document signing, while
  // emailProtection leaves the issuer as the reason. Roots that cannot be parsed count as no roots
  // at all. An unreadable signer is reported before the empty root list.
  ChainCase cases[] = {
      {"no EKU", plain.der, {}, roots, std::nullopt},
      {"serverAuth only", server.der, {}, roots, ChainFailure::NotForDocumentSigning},
      {"emailProtection", email.der, {}, roots, std::nullopt},
      {"Adobe purpose", adobe.der, {}, roots, std::nullopt},
      {"expired", expired.der, {}, roots, ChainFailure::Expired},
      {"not yet valid", future.der, {}, roots, ChainFailure::NotYetValid},
      {"self-signed unknown", self.der, {}, roots, ChainFailure::UnknownIssuer},
      {"self-signed CA as end entity", self_ca.der, {}, {self_ca.der}, ChainFailure::Other},
      {"self-signed trusted", self.der, {}, {self.der}, std::nullopt},
      {"EKU mismatch along the path", under_inter.der, {inter.der}, roots, ChainFailure::NotForDocumentSigning},
      {"intermediate with documentSigning", under_inter_doc.der, {inter.der}, roots, std::nullopt},
      {"missing intermediate", under_inter_doc.der, {}, roots, ChainFailure::UnknownIssuer},
      // emailProtection is accepted: the issuer nobody trusts is the reason.
      {"an accepted purpose, an unknown issuer", email_unknown.der, {}, roots, ChainFailure::UnknownIssuer},
      {"only serverAuth, an unknown issuer", server_unknown.der, {}, roots, ChainFailure::NotForDocumentSigning},
      {"SHA-1 on the path", under_sha1.der, {inter_sha1.der}, roots, ChainFailure::UnsupportedAlgorithm},
      {"no roots", plain.der, {}, {}, ChainFailure::NoTrustStore},
      {"unusable roots", plain.der, {}, {"garbage"}, ChainFailure::NoTrustStore},
      {"broken signer first", "garbage", {}, {}, ChainFailure::Other},
  };
  for (const auto& c : cases) {
    ChainResult r = verify_chain(c.signer, c.intermediates, c.roots, now());
    // The flag and the reason must agree: a trusted chain carries no failure and an untrusted one
    // always does.
    EXPECT_EQ(r.trusted, !c.expect.has_value()) << c.name;
    EXPECT_EQ(r.failure, c.expect) << c.name << ": " << (r.failure ? chain_failure_text(*r.failure) : "trusted");
  }
}

TEST(CmsChain, RootsComeFromTheEnvironment) {
  const char* had_dir = std::getenv("SSL_CERT_DIR");
  // The value is copied at once because the pointer from getenv need not survive the changes to
  // the environment that follow.
  std::string saved_dir = had_dir ? had_dir : "";
  // With the folder variable unset, only the bundle can supply roots, which makes the counts below
  // exact.
  unsetenv("SSL_CERT_DIR");
  std::string bundle = dir() + "/roots.pem";
  // Three blocks but two different certificates, since the CA is written twice.
  write(bundle, read(ca().cert_pem) + read(rsa().cert_pem) + read(ca().cert_pem));
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  auto roots = system_roots();
  EXPECT_EQ(roots.size(), 2u);  // sorted, duplicates removed
  setenv("SSL_CERT_FILE", (dir() + "/missing.pem").c_str(), 1);
  // A missing file is not fatal: the load returns no certificates and one recorded error.
  RootLoad load = load_root_certificates();
  EXPECT_TRUE(load.certificates.empty());
  EXPECT_EQ(load.errors.size(), 1u);
  unsetenv("SSL_CERT_FILE");
  if (had_dir) setenv("SSL_CERT_DIR", saved_dir.c_str(), 1);
}

namespace {

struct Entry {
  const Identity* id;
  const char* name;  // friendlyName, or null
  // The localKeyId values written on the key and on the certificate. Equal ones make a pair;
  // different ones leave the key without a certificate.
  std::string key_id, cert_id;
  const Identity* key_from = nullptr;  // another identity's key with this certificate
};

// A PKCS#12 file with several key entries, built bag by bag.
std::string p12_with(const std::vector<Entry>& entries) {
  // Starts as null: the first add call creates the stack and the later ones append to it.
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  for (const Entry& e : entries) {
    PKCS12_SAFEBAG* cb = PKCS12_add_cert(&bags, e.id->cert);
    PKCS12_add_localkeyid(cb, reinterpret_cast<unsigned char*>(const_cast<char*>(e.cert_id.data())), static_cast<int>(e.cert_id.size()));
    // The key bag is encrypted on its own with the password. With key_from set, a foreign key is
    // stored beside this certificate, under whatever ids the entry gives.
    PKCS12_SAFEBAG* kb = PKCS12_add_key(&bags, (e.key_from ? e.key_from : e.id)->key, 0, 2048, NID_aes_256_cbc, kPassword);
    PKCS12_add_localkeyid(kb, reinterpret_cast<unsigned char*>(const_cast<char*>(e.key_id.data())), static_cast<int>(e.key_id.size()));
    // The name goes on the key bag only, not on the certificate's.
    if (e.name) PKCS12_add_friendlyname_asc(kb, e.name, -1);
  }
  STACK_OF(PKCS7)* safes = nullptr;
  // -1 leaves the container itself unencrypted: the certificates are in the clear and only the
  // keys inside are protected.
  PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  // The MAC is computed last, over the finished contents, with the same password that encrypts the
  // keys.
  PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha256());
  // Null asks i2d_PKCS12 to allocate the buffer, which is then released with OPENSSL_free after
  // the copy into the string.
  unsigned char* buf = nullptr;
  int len = i2d_PKCS12(p12, &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  PKCS12_free(p12);
  // Packing encoded the bags and safes into the file without taking them over, so both stacks are
  // still ours to free.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  return out;
}

}  // namespace

TEST(CmsIdentity, KeyEntriesArePairedByLocalKeyIdAndChosenByName) {
  // The P-256 entry comes second in the file but is named "a", so choosing it shows that the name
  // decides and not the position.
  auto two = SigningIdentity::from_pkcs12(p12_with({{&rsa(), "b", "1", "1"}, {&p256(), "a", "2", "2"}}), kPassword);
  ASSERT_TRUE(two.ok()) << two.error().display();
  EXPECT_EQ(two.value().certificate.der, p256().der);
  // The certificate of the entry not chosen did not issue the signer's, so it does not enter the
  // chain.
  EXPECT_TRUE(two.value().chain.empty());
  auto unpaired = SigningIdentity::from_pkcs12(p12_with({{&rsa(), "x", "1", "9"}}), kPassword);
  ASSERT_FALSE(unpaired.ok());
  // The file does contain a key, but with ids "1" and "9" nothing pairs it with the certificate,
  // which counts as having none.
  EXPECT_EQ(unpaired.error().kind(), CmsError::Kind::NoPrivateKey);
  // Without friendly names the subject's display name decides.
  auto unnamed = SigningIdentity::from_pkcs12(p12_with({{&rsa(), nullptr, "1", "1"}, {&p384(), nullptr, "2", "2"}}), kPassword);
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed.value().certificate.der, p384().der);  // "Firmatario P-384" < "Mario Rossi (RSA)"
  // An RSASSA-PSS certificate with an ECDSA key.
  auto mixed = SigningIdentity::from_pkcs12(p12_with({{&pss(), nullptr, "1", "1", &p256()}}), kPassword);
  // The clash between the certificate's algorithm and the key's type has its own message, unlike
  // two keys of the same type that do not match, which are reported as no pair.
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().display(), "Tipo di chiave non supportato: certificato RSASSA-PSS con chiave non RSA");
}

// A key paired by localKeyId with a certificate for another key of its kind
// would sign what nobody can verify: no usable pair.
TEST(CmsIdentity, AKeyThatIsNotTheCertificatesIsNoPair) {
  Identity other_p256 = make_identity("other-p256", "p256", {.cn = "Altro P-256"}, &ca());
  struct Case {
    Entry entry;
  } cases[] = {{{&rsa(), nullptr, "1", "1", &ca()}}, {{&pss(), nullptr, "1", "1", &rsa()}},
               {{&p256(), nullptr, "1", "1", &other_p256}}};
  for (const auto& c : cases) {
    auto r = SigningIdentity::from_pkcs12(p12_with({c.entry}), kPassword);
    ASSERT_FALSE(r.ok()) << c.entry.id->cert_pem;
    EXPECT_EQ(r.error().kind(), CmsError::Kind::NoPrivateKey);
  }
  // The counter-check: files from the same builder open when each certificate has its own key, so
  // the refusals above come from the swapped key alone.
  for (const Identity* id : {&rsa(), &pss(), &p256(), &p384()})
    EXPECT_TRUE(SigningIdentity::from_pkcs12(p12_with({{id, nullptr, "1", "1"}}), kPassword).ok());
}

TEST(CmsVerify, CurvesOtherThanP256AndP384AreUnsupported) {
  Identity p521 = make_identity("verify-p521", "p521", {.cn = "P-521"}, &ca());
  std::string d = dir() + "/p521";
  write(d + ".bin", "dati");
  ASSERT_EQ(run("openssl cms -sign -binary -outform DER -md sha512 -in " + d + ".bin -signer " + p521.cert_pem + " -inkey " +
                p521.key_pem + " -out " + d + ".sig"), 0);
  // OpenSSL made a correct signature, but the curve is not supported, so the answer is an error
  // naming the curve and not an invalid signature.
  auto r = verify_detached(read(d + ".sig"), "dati");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Algoritmo non supportato: curva EC 1.3.132.0.35");
}

TEST(CmsVerify, BrokenOptionalFieldsAreStructureErrors) {
  // A [0] whose length cannot be read: the certificates of the SignedData,
  // then the signed attributes of the SignerInfo.
  const der::Bytes broken_tag0("\xa0\x85\x01\x02\x03\x04\x05", 7);
  // The parts before the broken field are well formed, so that parsing gets as far as the field
  // under test.
  der::Bytes digest_set = der::tlv(der::kSet, der::sequence({der::oid(oids::kSha256)}));
  der::Bytes encap = der::sequence({der::oid(oids::kData)});
  auto content_info = [](const der::Bytes& signed_data) {
    return der::sequence({der::oid(oids::kSignedData), der::tlv(0xa0, signed_data)});
  };
  // The broken element stands where the optional certificates go, after version, digest algorithms
  // and content type. It must not be taken for an absent field.
  der::Bytes bad_certs = content_info(der::sequence({der::integer(1), digest_set, encap, broken_tag0}));
  // Version, issuer and serial number (an empty name and 1), digest algorithm, then the broken
  // element in the place of the signed attributes.
  der::Bytes signer_info = der::sequence({der::integer(1), der::sequence({der::sequence({}), der::integer(1)}),
                                          der::sequence({der::oid(oids::kSha256)}), broken_tag0});
  der::Bytes bad_attrs =
      content_info(der::sequence({der::integer(1), digest_set, encap, der::tlv(der::kSet, signer_info)}));
  for (const der::Bytes& blob : {bad_certs, bad_attrs}) {
    auto r = verify_detached(blob, "dati");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("Struttura CMS non valida: SignedData: ", 0), 0u) << r.error().display();
    // Reading only the certificate must fail on the same input, even though the second blob is
    // broken outside the certificates.
    EXPECT_FALSE(signer_certificate(blob).ok());
  }
}

TEST(CmsChain, AtMostSixIntermediates) {
  // ca <- I1 <- ... <- I7 <- leaf, certificates only (no files needed).
  std::vector<Identity> inters;
  // issuer points into this vector, so it must not reallocate while the loop runs; the reserved
  // room for seven keeps those pointers valid.
  inters.reserve(7);
  const Identity* issuer = &ca();
  for (int i = 1; i <= 7; ++i) {
    Identity next;
    next.key = make_key("p256");
    next.cert = make_cert({.cn = "Livello " + std::to_string(i), .ca = true}, next.key, issuer);
    next.der = der_of(next.cert);
    // The copy shares the key and certificate pointers with next, which does not free them; they
    // are released once, in the loop at the end.
    inters.push_back(next);
    issuer = &inters.back();
  }
  // Only the encoded leaf is needed, so its certificate and key are freed before returning.
  auto leaf_under = [](const Identity& parent) {
    EVP_PKEY* key = make_key("p256");
    X509* cert = make_cert({.cn = "Foglia"}, key, &parent);
    std::string der = der_of(cert);
    X509_free(cert);
    EVP_PKEY_free(key);
    return der;
  };
  auto ders = [&](size_t n) {
    std::vector<der::Bytes> out;
    // The first n levels, counted from the CA downwards, which is what a leaf under level n needs.
    for (size_t i = 0; i < n; ++i) out.push_back(inters[i].der);
    return out;
  };
  // inters[5] is level 6, so this path has exactly six intermediates. The next one hangs from
  // level 7 and gets all seven: nothing is missing from it, and only its length can make it fail.
  ChainResult six = verify_chain(leaf_under(inters[5]), ders(6), {ca().der}, now());
  EXPECT_TRUE(six.trusted);
  ChainResult seven = verify_chain(leaf_under(inters[6]), ders(7), {ca().der}, now());
  EXPECT_FALSE(seven.trusted);
  EXPECT_EQ(seven.failure, ChainFailure::Other);
  for (Identity& i : inters) {
    X509_free(i.cert);
    EVP_PKEY_free(i.key);
  }
}

namespace {

// The trust variables as they were, put back when the test ends.
struct SavedCertVariables {
  // Empty means the variable was not set, which is kept apart from a variable set to an empty
  // string.
  std::optional<std::string> file, dir;
  SavedCertVariables() {
    if (const char* f = std::getenv("SSL_CERT_FILE")) file = f;
    if (const char* d = std::getenv("SSL_CERT_DIR")) dir = d;
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT, so later
  // tests see the environment they started with.
  ~SavedCertVariables() {
    file ? setenv("SSL_CERT_FILE", file->c_str(), 1) : unsetenv("SSL_CERT_FILE");
    dir ? setenv("SSL_CERT_DIR", dir->c_str(), 1) : unsetenv("SSL_CERT_DIR");
  }
};

}  // namespace

// The system's roots are found by subject, in a PEM bundle or in a hashed
// folder; each place the variables name gets its own store.
TEST(CmsChain, SystemRootsAreFoundBySubjectInTheBundleOrTheHashedFolder) {
  SavedCertVariables saved;
  Identity other = make_identity("roots-other", "p256", {.cn = "Altra CA", .ca = true}, nullptr);
  // A bundle: the CA among other roots, one entry that is no certificate.
  std::string bundle = dir() + "/bundle.pem";
  // The CA is last, after a block of another type, so the reader must go on past both what it
  // cannot use and a root that does not match.
  write(bundle, read(other.cert_pem) + "-----BEGIN GARBAGE-----\nAAAA\n-----END GARBAGE-----\n" + read(ca().cert_pem));
  std::string lacking = dir() + "/bundle-lacking.pem";
  write(lacking, read(other.cert_pem));
  // A hashed folder: the CA under its subject hash, as c_rehash names it.
  std::string hashed = dir() + "/hashed";
  // OpenSSL looks in such a folder for a file named after the hash of the subject, with .0 for the
  // first certificate of that hash. The shell inserts the hash.
  ASSERT_EQ(run("mkdir -p " + hashed + " && cp " + ca().cert_pem + " " + hashed + "/$(openssl x509 -hash -noout -in " +
                ca().cert_pem + ").0"),
            0);
  std::string unhashed = dir() + "/unhashed";
  ASSERT_EQ(run("mkdir -p " + unhashed + " && cp " + ca().cert_pem + " " + unhashed + "/ca.pem"), 0);
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    std::optional<ChainFailure> expect;
  };
  // A place with usable roots but not the right one gives UnknownIssuer; a place that offers
  // nothing gives NoTrustStore. The last row goes back to the first bundle, to show that the store
  // in use follows the variables and is not left over from the row before.
  const Case cases[] = {
      {"the bundle holds the CA", bundle, std::nullopt, std::nullopt},
      {"the bundle lacks it", lacking, std::nullopt, ChainFailure::UnknownIssuer},
      {"the hashed folder holds it", std::nullopt, hashed, std::nullopt},
      {"a folder without hashed names has no anchor", std::nullopt, unhashed, ChainFailure::NoTrustStore},
      {"a bundle that lacks it, the folder that holds it", lacking, hashed, std::nullopt},
      {"nothing readable", dir() + "/missing.pem", std::nullopt, ChainFailure::NoTrustStore},
      {"the bundle again, after the others", bundle, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed on every pass, so no row inherits a place from the one
    // before.
    c.file ? setenv("SSL_CERT_FILE", c.file->c_str(), 1) : unsetenv("SSL_CERT_FILE");
    c.dir ? setenv("SSL_CERT_DIR", c.dir->c_str(), 1) : unsetenv("SSL_CERT_DIR");
    auto store = system_root_store();
    ChainResult r = verify_chain(rsa().der, {}, *store, now());
    EXPECT_EQ(r.failure, c.expect) << c.name << ": " << (r.failure ? chain_failure_text(*r.failure) : "trusted");
    // Asking again with the same variables must return the very same store, not an equal one built
    // anew.
    EXPECT_EQ(system_root_store(), store) << c.name << ": one store per place";
  }
}

// A bundle's root is its issuer when the names are equal as OpenSSL compares
// them (letter case and runs of spaces aside), not only byte for byte; a
// root of the same attribute types under another name is not; CRLF line
// ends and text between the blocks are read as OpenSSL reads them.
TEST(CmsChain, SystemRootsMatchTheIssuerAsOpenSslComparesNames) {
  SavedCertVariables saved;
  unsetenv("SSL_CERT_DIR");
  auto pem_crlf = [](X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // data points into memory owned by the BIO, so the text is copied before BIO_free.
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    std::string crlf;
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
  };
  // Its subject has an O and a CN like the CA's but with another CN, so matching on the attribute
  // types alone would wrongly select it.
  Identity look_alike =
      make_identity("roots-look-alike", "p256", {.cn = "Altra Test CA", .ca = true, .subject_extra = "O=Kavro Test"}, nullptr);
  // The CA's own key under its name spelt otherwise.
  std::unique_ptr<X509, decltype(&X509_free)> respelled(
      make_cert({.cn = " KAVRO  test   Ca", .ca = true, .subject_extra = "O=kavro TEST "}, ca().key, nullptr), X509_free);
  // OpenSSL compares a normalised form: outer spaces dropped, inner runs reduced to one, letters
  // in one case. " KAVRO  test   Ca" becomes "kavro test ca". These two checks make sure that the
  // fixture really tests the difference.
  ASSERT_EQ(X509_NAME_cmp(X509_get_subject_name(respelled.get()), X509_get_subject_name(ca().cert)), 0)
      << "the names are equal as OpenSSL compares them";
  ASSERT_NE(der_of(respelled.get()).find("KAVRO  test"), std::string::npos) << "but not byte for byte";
  std::string both = dir() + "/bundle-respelled.pem", alike = dir() + "/bundle-look-alike.pem";
  // The look-alike comes first and loose text stands around the blocks, so finding the CA means
  // passing over both.
  write(both, "# roots\r\n" + pem_crlf(look_alike.cert) + "\r\nnot a block\r\n" + pem_crlf(respelled.get()));
  write(alike, pem_crlf(look_alike.cert));
  struct Case {
    const char* name;
    std::string file;
    std::optional<ChainFailure> expect;
  };
  const Case cases[] = {
      {"the CA under its name spelt otherwise", both, std::nullopt},
      {"only a root of the same attribute types", alike, ChainFailure::UnknownIssuer},
  };
  for (const auto& c : cases) {
    setenv("SSL_CERT_FILE", c.file.c_str(), 1);
    // The respelled root has the CA's own key, so once it is found by name the signature on the
    // RSA certificate verifies with it.
    ChainResult r = verify_chain(rsa().der, {}, *system_root_store(), now());
    EXPECT_EQ(r.failure, c.expect) << c.name << ": " << (r.failure ? chain_failure_text(*r.failure) : "trusted");
  }
}
