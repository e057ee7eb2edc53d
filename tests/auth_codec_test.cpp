// The small codecs of the sign-in: the PKCE verifier and challenge (the
// challenge checked with openssl's own SHA-256), URL and form encoding,
// base64url and the claims of a JSON Web Token.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "src/auth/claims.h"
#include "src/auth/pkce.h"
#include "src/util/base64.h"
#include "src/util/url_codec.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {
namespace {

using nlohmann::json;
namespace auth = kavro_desktop_lib::auth;
namespace url_codec = kavro_desktop_lib::url_codec;
namespace base64 = kavro_desktop_lib::base64;

TEST(Pkce, EachRandomByteGivesOneCharacter) {
  EXPECT_EQ(auth::verifier_from_bytes(std::string("\x00\x19\x1a\x3d\x3e\xff\x33\x34", 8)), "AZa9AHz0");
}

TEST(Pkce, VerifierAndChallengeHaveTheirFormsAndOpensslAgrees) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = auth::generate_pkce();
    EXPECT_TRUE(std::regex_match(p.verifier, std::regex("[A-Za-z0-9]{43}"))) << p.verifier;
    EXPECT_TRUE(std::regex_match(p.challenge, std::regex("[A-Za-z0-9_-]{43}"))) << p.challenge;
    seen.insert(p.verifier);
    if (i < 3) {
      auto out = run_command({"sh", "-c", "printf %s '" + p.verifier + "' | openssl dgst -sha256 -binary | base64 -w0"});
      ASSERT_EQ(out.exit_code, 0) << out.err;
      std::string expected = out.out;
      while (!expected.empty() && expected.back() == '=') expected.pop_back();
      for (char& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
      EXPECT_EQ(p.challenge, expected);
    }
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(UrlCodec, PercentAndFormEncodingKeepTheirOwnCharacters) {
  EXPECT_EQ(url_codec::percent_encode("kavro://auth/callback"), "kavro%3A%2F%2Fauth%2Fcallback");
  EXPECT_EQ(url_codec::percent_encode("a-._~ *+"), "a-._~%20%2A%2B");
  EXPECT_EQ(url_codec::form_encode({{"a b", "*-._~!\xC3\xA9"}, {"k", ""}}), "a+b=*-._%7E%21%C3%A9&k=");
  using P = url_codec::Pairs;
  EXPECT_EQ(url_codec::form_decode("a=1&&b&c=%41+%zz%4&=v&d=%FF&e=x=y"),
            (P{{"a", "1"}, {"b", ""}, {"c", "A %zz%4"}, {"", "v"}, {"d", "\xEF\xBF\xBD"}, {"e", "x=y"}}));
  EXPECT_TRUE(url_codec::form_decode("").empty());
}

TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
  EXPECT_EQ(base64::decode_url("-_8"), "\xfb\xff");
  EXPECT_EQ(base64::decode_url("QQ"), "A");
  EXPECT_EQ(base64::decode_url(""), "");
  for (const char* bad : {"QR", "Q", "QQ==", "+/8", "a b"}) EXPECT_EQ(base64::decode_url(bad), std::nullopt) << bad;
}

TEST(JwtClaims, TheMiddlePieceIsTheClaims) {
  const std::string claims = base64::encode_url(R"({"sub":"x"})");  // no padding needed: 11 bytes -> 15 characters
  const std::string padded = base64::encode_url(R"({"sub":"xy"})") + "==";
  EXPECT_EQ(auth::decode_jwt_claims("h." + claims + ".s"), json({{"sub", "x"}}));
  EXPECT_EQ(auth::decode_jwt_claims("h." + claims), json({{"sub", "x"}}));
  EXPECT_EQ(auth::decode_jwt_claims("h." + padded + ".s"), json({{"sub", "xy"}}));
  EXPECT_EQ(auth::decode_jwt_claims("h." + base64::encode_url("[1]") + ".s"), json::array({1}));
  for (std::string bad : {std::string("no-dot"), "h." + base64::encode(R"({"a":"??>"})") + ".s",
                          "h." + base64::encode_url("{x") + ".s", std::string("h..s")})
    EXPECT_EQ(auth::decode_jwt_claims(bad), std::nullopt) << bad;
}

TEST(JwtClaims, TheUserRecordFromClaims) {
  struct Case {
    json claims;
    json user;
  };
  auto u = [](const char* id, const char* email, const char* first, const char* last, const char* tenant) {
    return json{{"id", id}, {"email", email}, {"first_name", first}, {"last_name", last}, {"tenant", tenant}};
  };
  const std::vector<Case> cases = {
      {{{"sub", "1"}, {"email", "a@b"}, {"given_name", "Ada"}, {"family_name", "L"}, {"tenant", "t"}}, u("1", "a@b", "Ada", "L", "t")},
      {{{"given_name", "Ada"}, {"name", "Not Used"}}, u("", "", "Ada", "", "")},
      {{{"name", "Plato"}}, u("", "", "Plato", "", "")},
      {{{"name", "Grace Brewster  Hopper"}}, u("", "", "Grace", "Brewster  Hopper", "")},
      {{{"tenant", 5}, {"tid", "t3"}}, u("", "", "", "", "t3")},
      {{{"tenant", ""}, {"tenant_id", "t2"}, {"tid", "t3"}}, u("", "", "", "", "t2")},
      {{{"sub", 7}, {"email", nullptr}}, u("", "", "", "", "")},
      {json::array({1}), u("", "", "", "", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::to_json(auth::user_info_from_claims(c.claims)), c.user) << c.claims.dump();
}

}  // namespace
}  // namespace kavro_test
