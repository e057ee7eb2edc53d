// The signed-in session: the page's access token, the refresh against the
// local HTTPS sign-in server, and sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/platform/credential_store_fake.h"
#include "tests/account_fixtures.h"

namespace kavro_test {
namespace {

using nlohmann::json;
using Op = kavro_desktop_lib::platform::MemoryCredentialStore::Op;

// With an empty credential store, the token command succeeds with null while the refresh answers
// an error of its own code, decided before any request is sent. Logout has nothing to delete and
// still succeeds.
TEST(Session, NothingStoredIsNullForTheTokenAndNoRequestForARefresh) {
  AccountWorld w;
  Answer token = w.call("get_access_token");
  ASSERT_TRUE(token.ok);
  EXPECT_EQ(token.value, nullptr);
  Answer refresh = w.call("refresh_access_token");
  EXPECT_EQ(refresh.value, json({{"kind", "auth"}, {"code", "auth_no_refresh_token"},
                                 {"message", "Nessun refresh token salvato: effettua di nuovo il login"}}));
  EXPECT_TRUE(w.sign_in.token_requests().empty());
  EXPECT_EQ(w.call("logout").value, nullptr);
}

// A refused refresh is an error answer, not a sign-out: both tokens, the user record and the
// unrelated "other" key stay, and no event is sent. The fake has issued nothing in this world, so
// its own `refresh_token` is empty and `handle` refuses "revoked" with a 400, whose body ends up
// in the message.
TEST(Session, ARefreshTheServerRefusesChangesNothingStored) {
  AccountWorld w;
  w.store("access_token", "old-access");
  w.store("refresh_token", "revoked");
  fs::create_directories(w.store_dir);
  write_bytes(w.store_dir + "/auth.json", R"({"user":{"id":"u"},"other":1})");
  // The fake knows no such refresh token: RFC 6749's invalid_grant. It may
  // be the refusal of a token another refresh has just replaced.
  Answer a = w.call("refresh_access_token");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, json({{"kind", "auth"}, {"code", "auth"}, {"message", R"(Refresh token fallito: {"error":"invalid_grant"})"}}));
  EXPECT_EQ(w.stored("access_token"), "old-access");
  EXPECT_EQ(w.stored("refresh_token"), "revoked");
  EXPECT_EQ(w.store_file(), json({{"user", {{"id", "u"}}}, {"other", 1}}));
  EXPECT_EQ(w.call("get_access_token").value, "old-access");
  EXPECT_TRUE(w.events().empty());
}

TEST(Session, RefreshesThatMeetShareOneRequestAndItsAnswer) {
  // The fake's refresh tokens are good for one use: a second request with
  // the token the first has spent would be refused.
  AccountWorld w;
  // The fake and the store must start from the same token, as if an earlier sign-in had issued it.
  w.sign_in.refresh_token = "rt-0";
  w.store("access_token", "expired");
  w.store("refresh_token", "rt-0");
  w.sign_in.answer_next([&](const Exchange&) {
    // Slow enough for every caller below to meet this request.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A prepared answer skips the fake's own rotation, so it is done by hand here. Without it, the
    // later refresh with "rt-1" would be refused, and a second request with "rt-0" would not be.
    w.sign_in.refresh_token = "rt-1";
    return Reply{200, R"({"access_token":"fresh","refresh_token":"rt-1","expires_in":60})"};
  });
  std::vector<Answer> answers(2);  // as many as the world's pool runs at once
  std::vector<std::thread> callers;
  // `answer` is a reference to a vector element, so each thread writes to its own slot. The vector
  // has its full size beforehand, and the slots are read only after the joins.
  for (auto& answer : answers) callers.emplace_back([&] { answer = w.call("refresh_access_token"); });
  for (auto& c : callers) c.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok) << a.value.dump();
    // The page gets the new access token but an empty refresh token; the real one goes only to the
    // credential store, as checked below.
    EXPECT_EQ(a.value, json({{"access_token", "fresh"}, {"refresh_token", ""}, {"expires_in", 60}}));
  }
  EXPECT_EQ(w.sign_in.token_requests().size(), 1u);
  EXPECT_EQ(w.stored("access_token"), "fresh");
  EXPECT_EQ(w.stored("refresh_token"), "rt-1");
  // Once answered, the next refresh is a request of its own with the new token.
  ASSERT_TRUE(w.call("refresh_access_token").ok);
  auto requests = w.sign_in.token_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("refresh_token=rt-1"), std::string::npos) << requests[1].body;
}

// The prepared 503 serves one request only. A caller that sent its own would reach the fake's real
// checks and get "invalid_grant" instead of "busy", so equal messages and the count of one
// together show that the failure was shared.
TEST(Session, RefreshesThatMeetAFailedRefreshShareItsErrorAndKeepTheTokens) {
  AccountWorld w;
  w.store("access_token", "a");
  w.store("refresh_token", "r");
  w.sign_in.answer_next([](const Exchange&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Reply{503, "busy"};
  });
  std::vector<Answer> answers(2);
  std::vector<std::thread> callers;
  for (auto& answer : answers) callers.emplace_back([&] { answer = w.call("refresh_access_token"); });
  for (auto& c : callers) c.join();
  for (const auto& a : answers) EXPECT_EQ(a.value.value("message", ""), "Refresh token fallito: busy");
  EXPECT_EQ(w.sign_in.token_requests().size(), 1u);
  EXPECT_EQ(w.stored("access_token"), "a");
  EXPECT_EQ(w.stored("refresh_token"), "r");
}

TEST(Session, OtherRefreshFailuresKeepTheSession) {
  struct Case {
    Reply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{503, "down for maintenance"}, "Refresh token fallito: down for maintenance"},
      {{400, ""}, "Refresh token fallito: "},
      {{200, "{"}, "Risposta refresh non valida: "},
      {{200, R"({"access_token":" ","refresh_token":"new"})"}, "Cannot write empty auth token"},
      {{200, R"({"access_token":"a\u0000b"})"}, "Risposta refresh non valida: `access_token` holds control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    AccountWorld w;
    w.store("access_token", "old-access");
    w.store("refresh_token", "old-refresh");
    w.sign_in.answer_next(c.reply);
    Answer a = w.call("refresh_access_token");
    ASSERT_FALSE(a.ok);
    std::string message = a.value.value("message", "");
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    // A message ending in a space is only a prefix, since the parser's own wording may follow it;
    // the others must match in full.
    if (c.message.back() != ' ') EXPECT_EQ(message, c.message);
    EXPECT_EQ(w.stored("access_token"), "old-access");
    EXPECT_EQ(w.stored("refresh_token"), "old-refresh");
    // The error text goes to the page, so it must not carry the stored refresh token.
    EXPECT_EQ(message.find("old-refresh"), std::string::npos);
  }
}

// The refresh token is absent, null or blank in turn, and each time the old one stays usable. The
// access token is trimmed when stored ("new") but returned as the server sent it (" new "), and a
// missing `expires_in` comes back as 0.
TEST(Session, ARefreshAnswerWithoutAUsableRefreshTokenKeepsTheStoredOne) {
  for (const char* body : {R"({"access_token":" new "})", R"({"access_token":" new ","refresh_token":null})",
                           R"({"access_token":" new ","refresh_token":"   "})"}) {
    SCOPED_TRACE(body);
    AccountWorld w;
    w.store("access_token", "old-access");
    w.store("refresh_token", "old-refresh");
    w.sign_in.answer_next(Reply{200, body});
    Answer a = w.call("refresh_access_token");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, json({{"access_token", " new "}, {"refresh_token", ""}, {"expires_in", 0}}));
    EXPECT_EQ(w.stored("access_token"), "new");
    EXPECT_EQ(w.stored("refresh_token"), "old-refresh");
  }
}

// The outer spaces go and the inner one stays: "  r+/= x  " becomes "r+/= x", then "r%2B%2F%3D+x"
// in the form body. An unescaped "+" would be read by the server as a space. The whole body is
// compared, so an added field or a changed order fails the test.
TEST(Session, TheRefreshSendsTheStoredTokenTrimmedAndNothingElse) {
  AccountWorld w;
  w.store("refresh_token", "  r+/= x  ");
  w.sign_in.answer_next(Reply{200, R"({"access_token":"a2","refresh_token":"r2","expires_in":5})"});
  ASSERT_TRUE(w.call("refresh_access_token").ok);
  auto requests = w.sign_in.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&client_id=kavro-desktop&refresh_token=r%2B%2F%3D+x");
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(w.stored("refresh_token"), "r2");
}

TEST(Session, AServerThatNeverAnswersEndsAtTheTransferTimeOut) {
  AccountWorld w;
  w.store("refresh_token", "old-refresh");
  // Changed after the world is built, so the command must read the limit from the services when it
  // runs. One second against an answer held for 2.5 leaves a clear margin on both sides.
  w.services->account.http.transfer_timeout_seconds = 1;
  w.sign_in.answer_next([](const Exchange&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return Reply{200, R"({"access_token":"late"})"};
  });
  Answer a = w.call("refresh_access_token");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("message", "").rfind("Errore refresh token: ", 0), 0u) << a.value.dump();
  EXPECT_NE(a.value.value("message", "").find("non ha risposto in tempo"), std::string::npos) << a.value.dump();
  EXPECT_EQ(w.stored("refresh_token"), "old-refresh");
  // The late answer's token must not have been stored.
  EXPECT_EQ(w.stored("access_token"), std::nullopt);
}

// A failure on one token does not stop the deletion of the other, but it does keep the user record
// in auth.json, and the command reports the failure.
TEST(Session, ALogoutThatCannotDeleteATokenKeepsTheUserRecord) {
  AccountWorld w;
  w.store("access_token", "a");
  w.store("refresh_token", "r");
  fs::create_directories(w.store_dir);
  write_bytes(w.store_dir + "/auth.json", R"({"user":{"id":"u"}})");
  w.credentials.fail(Op::Remove, "access_token", "the keyring is locked");
  Answer a = w.call("logout");
  EXPECT_EQ(a.value, json({{"kind", "auth"}, {"code", "auth"}, {"message", "Cancellazione token: the keyring is locked"}}));
  EXPECT_EQ(w.stored("refresh_token"), std::nullopt);  // the other one went
  EXPECT_EQ(w.store_file(), json({{"user", {{"id", "u"}}}}));
}

// Each stage puts its own prefix before the store's message: opening the entry gives "Keyring
// init", writing it "Salvataggio token". The second world lets the request succeed, so that the
// failure comes from saving the new access token.
TEST(Session, AFailingCredentialStoreIsTheTokenCommandsError) {
  AccountWorld w;
  w.credentials.fail(Op::Open, "access_token", "no session bus");
  EXPECT_EQ(w.call("get_access_token").value.value("message", ""), "Keyring init: no session bus");
  AccountWorld v;
  v.store("refresh_token", "r");
  v.credentials.fail(Op::Set, "access_token", "read-only collection");
  v.sign_in.answer_next(Reply{200, R"({"access_token":"a"})"});
  EXPECT_EQ(v.call("refresh_access_token").value.value("message", ""), "Salvataggio token: read-only collection");
}

}  // namespace
}  // namespace kavro_test
