// Browser sign-in end to end against the local HTTPS sign-in server: the
// authorization address the opener is given, the server's redirect, the
// callback and token exchange, the stored tokens, the user record and the
// event; then every way a callback can fail without touching what is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <regex>

#include "src/auth/pkce.h"
#include "src/secrets.h"
#include "src/util/url_codec.h"
#include "tests/account_fixtures.h"

namespace kavro_test {
namespace {

using nlohmann::json;
namespace url_codec = kavro_desktop_lib::url_codec;

// Looks at the text after the first "?" and gives the first value of that name, already decoded.
// Without a "?" the find gives npos, npos + 1 wraps to 0, and the whole text is read as a query. A
// missing name and an empty value both come back as "", so a caller that needs the value must
// check it some other way.
std::string query_value(const std::string& url, const std::string& name) {
  for (const auto& [k, v] : url_codec::form_decode(url.substr(url.find('?') + 1)))
    if (k == name) return v;
  return {};
}

// Every file under `dir` that holds `secret` in the clear.
std::vector<std::string> files_holding(const std::string& dir, const std::string& secret) {
  // The search is a plain byte match over regular files at any depth, so a secret stored in an
  // encoded form is not found. An empty secret would match every file.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && read_bytes(e.path().string()).find(secret) != std::string::npos)
      out.push_back(e.path().string());
  return out;
}

TEST(SignIn, FullFlowFromTheBrowserToSignOut) {
  AccountWorld w;
  ASSERT_TRUE(w.call("start_login").ok);
  // An ASSERT and not an EXPECT, because the next line indexes the list and must not run on an
  // empty one.
  ASSERT_EQ(w.opened().size(), 1u);
  const std::string url = w.opened()[0];
  const std::string state = query_value(url, "state");
  const std::string challenge = query_value(url, "code_challenge");
  // The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The state and challenge are cut out of the address and put back into the expected text, so
  // this pins the order, the names and the escaping of the parameters. The two values themselves
  // are judged separately: the state by the pattern above, the challenge against the verifier
  // further down.
  EXPECT_EQ(url, w.sign_in.origin() +
                     "/api/oauth/authorize?response_type=code&client_id=kavro-desktop"
                     "&redirect_uri=kavro%3A%2F%2Fauth%2Fcallback&scope=openid+profile+email+offline_access"
                     "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" + state);

  // The browser signs in; the server sends it to the app with a code.
  std::string callback = w.sign_in.browse(url, w.pki.ca_file);
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  ASSERT_EQ(callback.rfind("kavro://auth/callback?code=", 0), 0u) << callback;
  Answer done = w.call("handle_callback", {{"url", callback}});
  ASSERT_TRUE(done.ok) << done.value.dump();
  // The answer to the page has an empty refresh_token although the server issued one; the real one
  // is looked for in the credential store below.
  EXPECT_EQ(done.value, json({{"access_token", w.sign_in.access_token}, {"refresh_token", ""}, {"expires_in", 3600}}));

  // The exchange: the form exactly, no authorization header, no secret.
  auto requests = w.sign_in.token_requests();
  // One callback must lead to one exchange. The check also guards requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("Authorization"), "");
  // The "?" in front makes the form body look like an address, which is what query_value takes
  // apart.
  std::string verifier = query_value("?" + requests[0].body, "code_verifier");
  EXPECT_EQ(requests[0].body, "grant_type=authorization_code&client_id=kavro-desktop"
                              "&redirect_uri=kavro%3A%2F%2Fauth%2Fcallback&code=" + w.sign_in.last_code +
                              "&code_verifier=" + verifier);
  // 43 characters is the shortest verifier that PKCE allows.
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9]{43}")));
  // Hashing the verifier from the exchange must give the challenge that went out in the browser
  // address. This ties the two requests to the same attempt.
  EXPECT_EQ(kavro_desktop_lib::auth::challenge_of(verifier), challenge);

  // Tokens in the credential store, the user in auth.json (private), one event.
  EXPECT_EQ(w.stored("access_token"), w.sign_in.access_token);
  EXPECT_EQ(w.stored("refresh_token"), w.sign_in.refresh_token);
  json user = {{"id", "user-42"}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "Lovelace"},
               {"tenant", "acme"}};
  // Compares the whole file and not just the "user" member, so a token written next to it would
  // fail here.
  EXPECT_EQ(w.store_file(), json({{"user", user}}));
  struct stat st;
  ASSERT_EQ(::stat((w.store_dir + "/auth.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
  // and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(w.store_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto events = w.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth-changed");
  EXPECT_EQ(events[0].second, user);
  // The tokens have just been found in the credential store, so these searches show that they did
  // not reach the disk in the clear as well. The verifier is needed only for the exchange and must
  // leave no trace either.
  EXPECT_TRUE(files_holding(w.dir.path(), w.sign_in.refresh_token).empty());
  EXPECT_TRUE(files_holding(w.dir.path(), w.sign_in.access_token).empty());
  EXPECT_TRUE(files_holding(w.dir.path(), verifier).empty());
  {
    // The inner block releases both mutexes before the next command is called. A finished sign-in
    // must leave neither half of the attempt behind, and the check fails if either one is still
    // set.
    std::lock_guard a(w.auth.state_mutex), b(w.auth.verifier_mutex);
    EXPECT_FALSE(w.auth.state || w.auth.pkce_verifier);
  }

  // The page's token, then a refresh that rotates both.
  Answer token = w.call("get_access_token");
  ASSERT_TRUE(token.ok);
  EXPECT_EQ(token.value, w.sign_in.access_token);
  // Copied before the refresh, because afterwards w.sign_in.refresh_token is compared as the new
  // token, while the request must have carried the old one.
  const std::string old_refresh = w.sign_in.refresh_token;
  Answer refreshed = w.call("refresh_access_token");
  ASSERT_TRUE(refreshed.ok) << refreshed.value.dump();
  EXPECT_EQ(refreshed.value, json({{"access_token", w.sign_in.access_token}, {"refresh_token", ""}, {"expires_in", 3600}}));
  // The server's list keeps growing, so the refresh is the second entry, after the code exchange.
  requests = w.sign_in.token_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, "grant_type=refresh_token&client_id=kavro-desktop&refresh_token=" + old_refresh);
  EXPECT_EQ(w.stored("access_token"), w.sign_in.access_token);
  EXPECT_EQ(w.stored("refresh_token"), w.sign_in.refresh_token);
  EXPECT_EQ(w.events().size(), 1u);  // refresh tells nobody

  // Sign-out forgets both tokens and the user.
  Answer out = w.call("logout");
  ASSERT_TRUE(out.ok);
  // Success without a result is answered as JSON null.
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(w.credentials.size(), 0u);
  // After sign-out the file holds an empty object: the "user" member is gone, but the file still
  // reads as JSON.
  EXPECT_EQ(w.store_file(), json::object());
  EXPECT_EQ(w.call("get_access_token").value, nullptr);

  // The same redirect again finds no sign-in in progress.
  Answer replay = w.call("handle_callback", {{"url", callback}});
  EXPECT_EQ(replay.value.value("code", ""), "auth_no_login");
}

// Both calls carry a valid state, so only taking the pending attempt in one indivisible step can
// let one of them through. If checking and clearing were separate steps, both could pass and the
// code would be sent twice.
TEST(SignIn, TheSameRedirectHandledTwiceAtOnceCompletesOnce) {
  AccountWorld w;
  std::string redirect = w.begin_sign_in();
  std::vector<std::future<Answer>> calls;
  // std::launch::async forces real threads; the default policy could run the calls one after the
  // other inside get(). The lambda captures by reference, which works because the futures are
  // declared after w and redirect and are waited for before those go away.
  for (int i = 0; i < 2; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return w.call("handle_callback", {{"url", redirect}}); }));
  std::vector<Answer> answers;
  for (auto& c : calls) answers.push_back(c.get());
  // Either thread may win, so the test counts successes and does not expect a particular order.
  // The loser must see no login in progress.
  int ok = 0;
  for (const auto& a : answers) {
    if (a.ok) ++ok;
    else EXPECT_EQ(a.value.value("code", ""), "auth_no_login");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(w.sign_in.token_requests().size(), 1u);
  EXPECT_EQ(w.events().size(), 1u);
}

// A second start replaces the state and the verifier of the first. A callback with the wrong state
// then uses up the pending attempt too: the first redirect answers auth_state_mismatch, and the
// second, though its state is the current one, finds auth_no_login.
TEST(SignIn, OnlyTheLastStartedSignInCompletes) {
  AccountWorld w;
  ASSERT_TRUE(w.call("start_login").ok);
  ASSERT_TRUE(w.call("start_login").ok);
  auto opened = w.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(query_value(opened[0], "state"), query_value(opened[1], "state"));
  EXPECT_NE(query_value(opened[0], "code_challenge"), query_value(opened[1], "code_challenge"));
  // The codes c1 and c2 are made up. Neither callback gets as far as the exchange, which the empty
  // request list at the end confirms.
  std::string first = "kavro://auth/callback?code=c1&state=" + query_value(opened[0], "state");
  std::string second = "kavro://auth/callback?code=c2&state=" + query_value(opened[1], "state");
  EXPECT_EQ(w.call("handle_callback", {{"url", first}}).value.value("code", ""), "auth_state_mismatch");
  EXPECT_EQ(w.call("handle_callback", {{"url", second}}).value.value("code", ""), "auth_no_login");
  EXPECT_TRUE(w.sign_in.token_requests().empty());
}

TEST(SignIn, ABrowserThatCannotBeOpenedIsAnAuthErrorAndTheAttemptStays) {
  AccountWorld w;
  // The opener's own words must come through unchanged as the message of the error.
  w.opener.fail_with("No application is registered as handling this file");
  Answer a = w.call("start_login");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, json({{"kind", "auth"}, {"code", "auth"}, {"message", "No application is registered as handling this file"}}));
  // Taken because the state is shared with the command handlers. The attempt was recorded although
  // the browser failed to open, so a callback carrying that state could still be matched.
  std::lock_guard lock(w.auth.state_mutex);
  EXPECT_TRUE(w.auth.state.has_value());
}

// What each failing callback answers; the tokens stored before, the user
// record and the page stay as they were.
struct CallbackCase {
  // Shown by SCOPED_TRACE, so a failure inside the shared loop names its case.
  const char* name;
  // Builds the callback address after start_login (given the state) and
  // arranges the server; empty: use the browser's redirect.
  std::function<std::string(AccountWorld&, const std::string& state)> arrange;
  const char* code;        // the error's code
  const char* message;     // its message, or its start when it ends with "…"
};

// The cases follow the path of a callback: its address, the state and age of the attempt, the
// server's answer, and last the writing of the tokens. A failure at any of these points must leave
// the earlier sign-in usable.
TEST(SignIn, EveryFailingCallbackLeavesTheStoredSignInAlone) {
  const std::vector<CallbackCase> cases = {
      {"no url", [](AccountWorld&, const std::string&) { return std::string("just text"); }, "auth", "URL non valido: …"},
      {"user refused", [](AccountWorld&, const std::string& s) { return "kavro://auth/callback?error=access_denied&state=" + s; },
       "auth_missing_code", "Codice di autorizzazione mancante"},
      {"no state", [](AccountWorld&, const std::string&) { return std::string("kavro://auth/callback?code=abc"); },
       "auth_missing_state", "State mancante nella callback"},
      {"repeated code", [](AccountWorld&, const std::string& s) { return "kavro://auth/callback?code=a&code=b&state=" + s; },
       "auth_repeated_parameter", "Parametro ripetuto nella callback: code"},
      {"repeated state", [](AccountWorld&, const std::string& s) { return "kavro://auth/callback?code=a&state=" + s + "&state=" + s; },
       "auth_repeated_parameter", "Parametro ripetuto nella callback: state"},
      {"state in other case", [](AccountWorld&, const std::string& s) {
         // The state is compared exactly, so the same UUID in upper case is a mismatch. The cast
         // to unsigned char is needed because toupper is undefined for negative values.
         std::string upper = s;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return "kavro://auth/callback?code=a&state=" + upper;
       }, "auth_state_mismatch", "State non corrisponde — possibile attacco CSRF"},
      {"expired attempt", [](AccountWorld& w, const std::string&) {
         // Moves the start of the attempt back by 601 seconds instead of waiting, under the mutex
         // that guards it. The empty string returned makes the loop use the genuine redirect, so
         // age is the only thing wrong with the callback.
         std::lock_guard lock(w.auth.state_mutex);
         w.auth.state_started -= std::chrono::seconds(601);
         return std::string();
       }, "auth_login_expired", "Login scaduto: effettua di nuovo il login"},
      {"server refuses the code", [](AccountWorld& w, const std::string&) {
         // The sign-in page has already been visited when arrange runs, so the next answer is the
         // one to the token request. The body of a refusal becomes the tail of the message.
         w.sign_in.answer_next(Reply{400, R"({"error":"invalid_grant"})"});
         return std::string();
       }, "auth", R"(Token exchange fallito: {"error":"invalid_grant"})"},
      {"refusal with an empty body", [](AccountWorld& w, const std::string&) {
         // With no body the message stops after the colon and the space. The expected text has no
         // ellipsis, so it is compared in full.
         w.sign_in.answer_next(Reply{500, ""});
         return std::string();
       }, "auth", "Token exchange fallito: "},
      {"not JSON", [](AccountWorld& w, const std::string&) {
         // A status of 200 is not enough; the body has to parse as well. Only the start of the
         // message is fixed, since the rest is the parser's wording.
         w.sign_in.answer_next(Reply{200, "<html>hello</html>"});
         return std::string();
       }, "auth", "Risposta token non valida: …"},
      {"member given twice", [](AccountWorld& w, const std::string&) {
         // A repeated member is refused; neither of the two values is picked.
         w.sign_in.answer_next(Reply{200, R"({"access_token":"a.b.c","access_token":"d.e.f"})"});
         return std::string();
       }, "auth", "Risposta token non valida: duplicate field `access_token`"},
      {"no access token", [](AccountWorld& w, const std::string&) {
         // A refresh token alone does not make an answer valid.
         w.sign_in.answer_next(Reply{200, R"({"refresh_token":"r"})"});
         return std::string();
       }, "auth", "Risposta token non valida: missing field `access_token`"},
      {"negative lifetime", [](AccountWorld& w, const std::string&) {
         // The lifetime is unsigned, so -5 fails on its type and is not wrapped into a huge
         // number.
         w.sign_in.answer_next(Reply{200, R"({"access_token":"t","expires_in":-5})"});
         return std::string();
       }, "auth", "Risposta token non valida: invalid type: integer, expected u64 at `expires_in`"},
      {"fractional lifetime", [](AccountWorld& w, const std::string&) {
         w.sign_in.answer_next(Reply{200, R"({"access_token":"t","expires_in":1.5})"});
         return std::string();
       }, "auth", "Risposta token non valida: invalid type: floating point, expected u64 at `expires_in`"},
      {"null lifetime", [](AccountWorld& w, const std::string&) {
         // An explicit null is an error, unlike a missing expires_in, which is accepted and
         // answered as 0 in the claims test below.
         w.sign_in.answer_next(Reply{200, R"({"access_token":"t","expires_in":null})"});
         return std::string();
       }, "auth", "Risposta token non valida: invalid type: null, expected u64 at `expires_in`"},
      {"control characters in the bearer token", [](AccountWorld& w, const std::string&) {
         // In the raw string \r\n are JSON escapes, so the parser turns them into a real line
         // break. A token like that, placed in a header, would begin a new header line.
         w.sign_in.answer_next(Reply{200, R"({"access_token":"tok\r\nX-Injected: 1"})"});
         return std::string();
       }, "auth", "Risposta token non valida: `access_token` holds control characters"},
      {"oversized answer", [](AccountWorld& w, const std::string&) {
         // 2 << 20 is 2097152 bytes, twice the limit of 1048576. The JSON around it is well
         // formed, so size is the only ground for refusal.
         w.sign_in.answer_next(Reply{200, R"({"access_token":")" + std::string(2 << 20, 'a') + "\"}"});
         return std::string();
       }, "auth", "Risposta token non valida: risposta del server più grande di 1048576 byte"},
      {"blank refresh token", [](AccountWorld& w, const std::string&) {
         // The access token here is good, so finding "old-access" still stored afterwards shows
         // that a blank partner keeps both tokens from being replaced.
         w.sign_in.answer_next(Reply{200, R"({"access_token":"fresh","refresh_token":"  "})"});
         return std::string();
       }, "auth", "Cannot write empty auth token"},
      {"blank access token", [](AccountWorld& w, const std::string&) {
         // The mirror image: the refresh token is good and the access token blank, and again
         // neither may change.
         w.sign_in.answer_next(Reply{200, R"({"access_token":" ","refresh_token":"r2"})"});
         return std::string();
       }, "auth", "Cannot write empty auth token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so that no queued answer, pending attempt or event carries over
    // to the next one.
    AccountWorld w;
    // Values the fake server never issues in these cases, so an overwrite cannot go unnoticed.
    w.store("access_token", "old-access");
    w.store("refresh_token", "old-refresh");
    w.store_file();
    // Must come before arrange, which either alters the attempt started here or queues the answer
    // to its token request.
    std::string redirect = w.begin_sign_in();
    ASSERT_FALSE(redirect.empty());
    std::string url = c.arrange(w, query_value(w.opened().back(), "state"));
    if (url.empty()) url = redirect;
    Answer a = w.call("handle_callback", {{"url", url}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "auth");
    EXPECT_EQ(a.value.value("code", ""), c.code);
    std::string message = a.value.value("message", "");
    std::string expected = c.message;
    // Three bytes in UTF-8, hence the sizes in place of a fixed 1. "URL non valido: …" is cut to
    // "URL non valido: " and matched at the start of the message. The size check first keeps the
    // subtraction from wrapping below zero.
    const std::string ellipsis = "…";
    if (expected.size() > ellipsis.size() && expected.compare(expected.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
      EXPECT_EQ(message.rfind(expected.substr(0, expected.size() - ellipsis.size()), 0), 0u) << message;
    else
      EXPECT_EQ(message, expected);
    EXPECT_EQ(w.stored("access_token"), "old-access");
    EXPECT_EQ(w.stored("refresh_token"), "old-refresh");
    // Null stands for no record at all, in contrast to the empty object left by a sign-out.
    EXPECT_EQ(w.store_file(), nullptr);
    EXPECT_TRUE(w.events().empty());
    // The authorization code must not leak into an error text, whichever step failed.
    EXPECT_EQ(message.find(w.sign_in.last_code), std::string::npos);
  }
}

// A missing code or state is refused before the attempt is taken, so the sign-in survives two bad
// callbacks and a good one still completes it. A wrong state, by contrast, uses the attempt up.
TEST(SignIn, ACallbackRefusedBeforeTheStateCheckLeavesTheSignInPending) {
  AccountWorld w;
  std::string redirect = w.begin_sign_in();
  std::string state = query_value(redirect, "state");
  EXPECT_EQ(w.call("handle_callback", {{"url", "kavro://auth/callback?error=access_denied&state=" + state}})
                .value.value("code", ""),
            "auth_missing_code");
  EXPECT_EQ(w.call("handle_callback", {{"url", "kavro://auth/callback?code=x"}}).value.value("code", ""),
            "auth_missing_state");
  // Another scheme and host, escapes and "+" in the values: the query counts, decoded.
  std::string escaped = "https://elsewhere.example/x?code=" + url_codec::form_encode({{"", w.sign_in.last_code}}).substr(1) +
                        "&state=" + state + "&extra=a+b";
  // form_encode with an empty name gives "=code", and substr(1) drops the "=". The call succeeds
  // although scheme and host are foreign and an unknown parameter follows, because the pending
  // state and the code are what decide.
  Answer a = w.call("handle_callback", {{"url", escaped}});
  EXPECT_TRUE(a.ok) << a.value.dump();
}

TEST(SignIn, TheServersWordsNeverCarryTheCodeOrVerifierIntoAMessage) {
  AccountWorld w;
  std::string redirect = w.begin_sign_in();
  // A server that echoes the form, decoded and as sent, in its refusal.
  w.sign_in.answer_next([](const Exchange& ex) {
    // The echo holds the form twice, first as sent and then as decoded pairs. Masking only one
    // spelling would let the other through if the values contain escaped characters.
    std::string echo = "bad request: " + ex.body;
    for (const auto& [k, v] : url_codec::form_decode(ex.body)) echo += " " + k + "=" + v;
    return Reply{400, echo};
  });
  Answer a = w.call("handle_callback", {{"url", redirect}});
  ASSERT_FALSE(a.ok);
  std::string message = a.value.value("message", "");
  // Read from the request the server recorded, since the verifier never appears in the answer to
  // the page.
  std::string verifier = query_value("?" + w.sign_in.token_requests().back().body, "code_verifier");
  EXPECT_EQ(message.find(verifier), std::string::npos) << message;
  EXPECT_EQ(message.find(w.sign_in.last_code), std::string::npos) << message;
  // Checks that the echo did reach the message with its values masked. Without this, a message
  // that dropped the server's words entirely would pass the two checks above.
  EXPECT_NE(message.find("&code=***&code_verifier=***"), std::string::npos) << message;
  EXPECT_NE(message.find(" code_verifier=***"), std::string::npos) << message;
}

TEST(SignIn, AServerWhoseCertificateNobodyTrustsIsNeverSentTheCode) {
  AccountWorld w;
  FakeSignInServer stranger(w.pki, /*trusted=*/false);
  // A copy that differs only in the origin. The dispatcher gets its address, so it has to outlive
  // d, and being declared first ensures that.
  kavro_desktop_lib::Services services = *w.services;
  services.account.sign_in_origin = stranger.origin();
  // Shares the app and auth state of w, so the opened address and the pending attempt can be read
  // through w as usual.
  kavro_desktop_lib::commands::Dispatcher d({w.app, w.auth, w.pending, w.system, &services}, w.pool);
  // Starting succeeds even with this origin; the certificate matters only once the app itself
  // connects for the exchange.
  ASSERT_TRUE(d.invoke_blocking("start_login", kavro_desktop_lib::commands::Payload::of(json::object())).ok);
  std::string state = query_value(w.opened().back(), "state");
  auto reply = d.invoke_blocking("handle_callback", kavro_desktop_lib::commands::Payload::of(
                                                        json{{"url", "kavro://auth/callback?code=c&state=" + state}}));
  ASSERT_FALSE(reply.ok);
  // The prefix for a failed connection, different from "Token exchange fallito: ", which reports
  // an answer the server gave. Only the start is compared because the rest comes from lower
  // layers.
  EXPECT_EQ(reply.value.value("message", "").rfind("Errore scambio token: ", 0), 0u) << reply.value.dump();
  EXPECT_TRUE(stranger.token_requests().empty());
  EXPECT_EQ(w.credentials.size(), 0u);
}

TEST(SignIn, ClaimsChooseTheUserRecordAndAnUnreadableIdTokenSendsNull) {
  struct Case {
    json answer;  // the token endpoint's answer
    json event;   // the payload of "auth-changed"
  };
  // In the first case an empty tenant counts as absent, so tenant_id "t2" wins over tid "t3", and
  // the name splits at its first space into "Grace" and "Brewster Hopper". In the last case the ID
  // token decodes to an array: it has no claims, so every member is empty, and the access token's
  // sub "x" is not used in its place.
  const std::vector<Case> cases = {
      // Only an access token: its claims; the earlier refresh token stays.
      {{{"access_token", jwt({{"sub", "s1"}, {"name", "Grace Brewster Hopper"}, {"tenant", ""}, {"tenant_id", "t2"}, {"tid", "t3"}})}},
       {{"id", "s1"}, {"email", ""}, {"first_name", "Grace"}, {"last_name", "Brewster Hopper"}, {"tenant", "t2"}}},
      {{{"access_token", "opaque"}, {"id_token", "not-a-jwt"}}, nullptr},
      {{{"access_token", jwt({{"sub", "x"}})}, {"id_token", jwt(json::array({1, 2}))}},
       {{"id", ""}, {"email", ""}, {"first_name", ""}, {"last_name", ""}, {"tenant", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    AccountWorld w;
    w.store("refresh_token", "kept");
    std::string redirect = w.begin_sign_in();
    w.sign_in.answer_next(Reply{200, c.answer.dump()});
    Answer a = w.call("handle_callback", {{"url", redirect}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // None of these answers has an expires_in, and the page is then told 0.
    EXPECT_EQ(a.value["expires_in"], 0);
    // An answer without a refresh token leaves the stored one in place.
    EXPECT_EQ(w.stored("refresh_token"), "kept");
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0].second, c.event);
    // When the event carries null, no user record is written; otherwise the file and the event
    // hold the same record.
    EXPECT_EQ(w.store_file(), c.event.is_null() ? json(nullptr) : json({{"user", c.event}}));
  }
}

TEST(SignIn, AnAccessTokenWithSpacesIsStoredTrimmedAndAnsweredAsReceived) {
  AccountWorld w;
  std::string redirect = w.begin_sign_in();
  w.sign_in.answer_next(Reply{200, R"({"access_token":"  tok  ","refresh_token":" r ","expires_in":60})"});
  Answer a = w.call("handle_callback", {{"url", redirect}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, json({{"access_token", "  tok  "}, {"refresh_token", ""}, {"expires_in", 60}}));
  // Trimming applies to the stored copies only: "  tok  " is kept as "tok" and " r " as "r", while
  // the page gets the access token with its spaces.
  EXPECT_EQ(w.stored("access_token"), "tok");
  EXPECT_EQ(w.stored("refresh_token"), "r");
}

}  // namespace
}  // namespace kavro_test
