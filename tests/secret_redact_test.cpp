// Tokens and the PKCE verifier never leave in a message or a log line: a
// server that quotes them in any form, beside anything, gets "***" there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "src/util/base64.h"
#include "src/util/logging.h"
#include "src/util/secret_redact.h"
#include "src/util/url_codec.h"
#include "tests/account_fixtures.h"

namespace kavro_test {
namespace {

using kavro_desktop_lib::redact_secrets;
using nlohmann::json;
namespace url_codec = kavro_desktop_lib::url_codec;

// Percent escapes written with lower-case hex digits.
std::string lower_hex(std::string s) {
  // The bound i + 2 < s.size() keeps both digits inside the string, so a "%" among the last two
  // characters is left alone. "%2F" becomes "%2f", and letters outside an escape keep their case.
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == '%')
      for (size_t k : {i + 1, i + 2}) s[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  return s;
}
// dump() puts the string in double quotes, so there are always two characters to cut, and the
// result can be set between the quotes of a hand-written body.
std::string json_escaped(const std::string& s) {
  std::string d = json(s).dump();
  return d.substr(1, d.size() - 2);
}
// nlohmann::json writes "/" as it is, but JSON also allows "\/", which other servers send. The
// "3/k" in kRefresh comes out as "3\/k".
std::string json_escaped_slashes(const std::string& s) {
  std::string out;
  for (char c : json_escaped(s)) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}
std::string json_unicode_escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("\\u{:04x}", c);
  return out;
}

// Every form the tests look for: the scans below must find none of them.
std::vector<std::string> forms_of(const std::string& secret) {
  const std::string pct = url_codec::percent_encode(secret);
  // The double percent-encoding covers a token quoted inside a value that was itself encoded: "/"
  // becomes "%2F" and then "%252F".
  std::vector<std::string> f = {secret, pct, lower_hex(pct), url_codec::percent_encode(pct),
                                url_codec::form_encode({{"", secret}}).substr(1), json_escaped_slashes(secret)};
  // A secret with two dots or more, such as a JWT, is also looked for in pieces, since its payload
  // alone already gives the claims away. With a single dot a equals b, and with none a is npos, so
  // no piece is added.
  size_t a = secret.find('.'), b = secret.rfind('.');
  if (a != std::string::npos && b != a)
    for (auto piece : {secret.substr(0, a), secret.substr(a + 1, b - a - 1), secret.substr(b + 1)}) f.push_back(piece);
  return f;
}

// A token with the characters that forms and JSON write otherwise.
const std::string kRefresh = "RT-4f9a01c2e7b3/k+q=";

// The comparison with want is exact, so it catches a cut that takes too much as well as one that
// leaves something behind.
struct Case {
  std::string text, want;
};

// Bodies that quoted the refresh token `t` beside an escape, a quote or a
// word, and what is left of them.
std::vector<Case> bodies_beside(const std::string& t) {
  // The text that touches the token has to survive: the digits of an escape (%3D, %20), the "_" of
  // a word, a closing full stop. A search that relied on word boundaries would miss "x_" followed
  // by the token.
  return {
      {"grant_type=refresh_token%26refresh_token%3D" + t, "grant_type=refresh_token%26refresh_token%3D***"},
      {"bad token%20" + t + "%20x", "bad token%20***%20x"},
      {"rt%3A" + t, "rt%3A***"},
      {"%22" + t + "%22", "%22***%22"},
      {t + "%0A", "***%0A"},
      {"x_" + t, "x_***"},
      {"token " + t + ".", "token ***."},
      {R"({"error":"invalid_grant","refresh_token":")" + json_escaped_slashes(t) + R"("})",
       R"({"error":"invalid_grant","refresh_token":"***"})"},
      {"rt=" + lower_hex(url_codec::percent_encode(t)), "rt=***"},
  };
}

TEST(SecretRedact, ATokenIsCutWhereverItStandsInEveryForm) {
  const std::string t = kRefresh, pct = url_codec::percent_encode(t);
  const std::string jwt_token = jwt({{"sub", "user-42"}, {"n", "3f2a"}});
  // The middle part of the JWT, between its first and last dot, which the "claims" case expects to
  // be cut even without the rest of the token.
  const std::string payload = jwt_token.substr(jwt_token.find('.') + 1, jwt_token.rfind('.') - jwt_token.find('.') - 1);
  std::vector<Case> cases = bodies_beside(t);
  cases.insert(cases.end(), {
      {"x_" + t + "_y" + t + "z", "x_***_y***z"},
      {"refresh_token=" + pct + "&x", "refresh_token=***&x"},
      {"refresh_token=" + lower_hex(pct) + "&x", "refresh_token=***&x"},
      {"rt=RT-4f9a01c2e7b3%2fk%2B" + std::string("q%3d"), "rt=***"},  // the cases mixed
      {"rt=" + url_codec::form_encode({{"", t}}).substr(1), "rt=***"},
      {"q=grant%3Drefresh_token%26rt%3D" + url_codec::percent_encode(pct) + "%26x", "q=grant%3Drefresh_token%26rt%3D***%26x"},
      {R"({"token":")" + json_unicode_escaped(t) + R"("})", R"({"token":"***"})"},
      {"a " + t + "." + t + ". b", "a ***.***. b"},
      {"Authorization%3A%20Bearer%20" + jwt_token + "%26x", "Authorization%3A%20Bearer%20***%26x"},
      {"claims " + payload + " were", "claims *** were"},
      {"nothing secret here", "nothing secret here"},
      {"RT-4f9a01c2e7b3/k+", "RT-4f9a01c2e7b3/k+"},  // a part of the token is not the token
  });
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, {t, jwt_token, ""}), c.want) << c.text;
  // A secret with escapes of its own: "%" and "\" in every reading.
  EXPECT_EQ(redact_secrets("a %2525 b %25%32%35 c", {"%25"}), "a *** b *** c");
  EXPECT_EQ(redact_secrets(R"(x "a\\b" "a\u005cb")", {"a\\b"}), R"(x "***" "***")");
  // One character in three spellings: its plain UTF-8 bytes, the JSON escape of its code point,
  // and the percent escapes of its two bytes.
  EXPECT_EQ(redact_secrets("é \\u00e9 %C3%A9", {"é"}), "*** *** ***");
  EXPECT_EQ(redact_secrets("anything", {}), "anything");
}

TEST(SecretRedact, ARefusedRefreshNeverShowsTheRefreshToken) {
  std::vector<Case> cases = bodies_beside(kRefresh);
  // Tokens the refusal itself names are cut too.
  cases.push_back({R"({"error":"x","access_token":"AT-91f3e0","id_token":"ID-77c1a2"} AT-91f3e0)",
                   R"({"error":"x","access_token":"***","id_token":"***"} ***)"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new world for each case, so no stored token or prepared answer carries over from the one
    // before.
    AccountWorld w;
    w.store("refresh_token", kRefresh);
    w.sign_in.answer_next(Reply{400, c.text, "text/plain"});
    Answer a = w.call("refresh_access_token");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("message", ""), "Refresh token fallito: " + c.want);
    // The 400 must leave the stored token whole: redaction changes the message, not the store.
    EXPECT_EQ(w.stored("refresh_token"), kRefresh);
  }
}

TEST(SecretRedact, AShareRefusalNeverShowsTheBearerToken) {
  AccountWorld w;
  const std::string token = jwt({{"sub", "user-42"}, {"n", "a1b2"}});
  w.api.set_handler([](const Exchange& ex) {
    // The header is quoted twice: encoded whole, where the space after "Bearer" turns into %20,
    // and as the bare token, where substr(7) drops "Bearer ". Both must end up as the same text.
    return Reply{401, "Authorization%3A%20" + url_codec::percent_encode(ex.header("Authorization")) + "%26x | " +
                          "Authorization%3A%20Bearer%20" + ex.header("Authorization").substr(7) + "%26x",
                 "text/plain"};
  });
  // The token comes in only as the accessToken argument and is not stored in this test, so the
  // redaction can't depend on the store.
  Answer a = w.call("create_share_link", {{"apiBase", w.api.origin()}, {"accessToken", token}, {"documentId", "d"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("message", ""),
            "Share creation failed with status 401 Unauthorized: Authorization%3A%20Bearer%20***%26x | "
            "Authorization%3A%20Bearer%20***%26x");
}

// Everything a failing sign-in, refresh and share write, the log at its
// most talkative included, searched for every form of every secret.
TEST(SecretRedact, NoLineOfAFailingSignInRefreshOrShareCarriesASecret) {
  ::setenv("KAVRO_LOG", "trace", 1);
  AccountWorld w;
  const std::string refresh = kRefresh, access = jwt({{"sub", "user-42"}, {"n", "77aa"}});
  // The client never sends these two. They appear only in the refusal's body, so they must be
  // recognised from there.
  const std::string issued_access = jwt({{"sub", "user-42"}, {"n", "e1e1"}}), issued_id = jwt({{"sub", "user-42"}, {"n", "d0d0"}});
  w.store("access_token", access);
  w.store("refresh_token", refresh);
  std::vector<std::string> secrets = {refresh, access, issued_access, issued_id};
  // A server that echoes what it was sent, every way, and what it would issue.
  auto echo = [&](const Exchange& ex) {
    std::string all = ex.body + " " + lower_hex(url_codec::percent_encode(ex.body)) + " " + json(ex.body).dump() + " " +
                      ex.header("Authorization") + " ";
    // Each decoded field is joined to its name by "_" and followed by %0A, so the value has no
    // clear edge: "refresh_token_RT-4f9a01c2e7b3/k+q=%0A". The "\/" form comes right after it.
    for (const auto& [k, v] : url_codec::form_decode(ex.body)) all += k + "_" + v + "%0A" + json_escaped_slashes(v) + " ";
    all += json{{"access_token", issued_access}, {"id_token", issued_id}}.dump();
    return Reply{400, all, "text/plain"};
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A marker line that is looked for below. Without it, a log that was off or not captured would
  // pass the scan with nothing in it.
  kavro_desktop_lib::logging::info("kavro::test", "log capture on");
  std::vector<Answer> answers;
  std::string redirect = w.begin_sign_in();
  std::string verifier = w.auth.pkce_verifier.value_or("");
  // The verifier and the code exist only once the sign-in has begun, so they join the list here.
  secrets.push_back(verifier);
  secrets.push_back(w.sign_in.last_code);
  w.sign_in.answer_next(echo);
  answers.push_back(w.call("handle_callback", {{"url", redirect}}));
  w.sign_in.answer_next(echo);
  answers.push_back(w.call("refresh_access_token"));
  w.api.set_handler(echo);
  answers.push_back(w.call("create_share_link", {{"apiBase", w.api.origin()}, {"accessToken", access}, {"documentId", "d"}}));
  // Both captures end before the first assertion, so that an early return can't leave the output
  // redirected.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE((out + err).find("log capture on"), std::string::npos);
  // find() reports an empty string at position 0, so an empty verifier would make the scan below
  // fail for the wrong reason.
  ASSERT_FALSE(verifier.empty());

  std::string seen = out + "\n" + err;
  for (const Answer& a : answers) {
    EXPECT_FALSE(a.ok) << a.value.dump();
    seen += "\n" + a.value.dump();
    // The "***" shows that the echoed body did reach the answer and was cut there. An answer that
    // dropped the server's text would pass the scan without testing the redaction.
    EXPECT_NE(a.value.dump().find("***"), std::string::npos) << a.value.dump();
  }
  // Event payloads are searched together with the log and the answers, as a secret could leave
  // that way too.
  for (const auto& [name, payload] : w.events()) seen += "\n" + name + " " + payload.dump();
  for (const auto& s : secrets)
    for (const auto& f : forms_of(s)) EXPECT_EQ(seen.find(f), std::string::npos) << f << " in\n" << seen;
}

}  // namespace
}  // namespace kavro_test
