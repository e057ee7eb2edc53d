// Share links against the local HTTPS service API: the exact request, the
// answer's reading and every refusal.
#include <gtest/gtest.h>

#include "src/share.h"
#include "src/util/secret_redact.h"
#include "tests/account_fixtures.h"

namespace kavro_test {
namespace {

using nlohmann::json;

// Starts from the arguments of a valid call and lets `extra` change them: json::update adds keys
// that are new and replaces those already there. So {"expiresInDays": 7} joins the three defaults,
// while {"accessToken": 12345} takes the place of "tok-123". Assertions below search for that
// default token, so a change here has to be made there too.
json args(const AccountWorld& w, json extra = json::object()) {
  json a = {{"apiBase", w.api.origin()}, {"accessToken", "tok-123"}, {"documentId", "doc-9"}};
  a.update(extra);
  return a;
}

// Each case gets an AccountWorld of its own, so its list of recorded requests must hold exactly
// one entry after the call.
TEST(ShareLink, TheRequestHasExactlyTheShapeTheServiceExpects) {
  struct Case {
    json extra;
    std::string body;
  };
  // Zero and null differ on the wire: 0 goes out as the number 0, while an explicit null and an
  // absent argument both go out as null. The bodies are compared as text, so key order and the
  // lack of spaces count as well.
  const std::vector<Case> cases = {
      {{{"expiresInDays", 7}}, R"({"documentId":"doc-9","expiresInDays":7})"},
      {{{"expiresInDays", 0}}, R"({"documentId":"doc-9","expiresInDays":0})"},
      {{{"expiresInDays", nullptr}}, R"({"documentId":"doc-9","expiresInDays":null})"},
      {json::object(), R"({"documentId":"doc-9","expiresInDays":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AccountWorld w;
    w.api.set_handler([](const Exchange&) {
      // Status 201 instead of 200, and two fields the answer has no place for, `extra` and `meta`.
      // The call must succeed anyway, and the whole-object comparison below fails if either of
      // them reaches the caller.
      return Reply{201, R"({"data":{"token":"s-1","shareUrl":"https://kavro.app/s/s-1","expiresAt":"2027-01-01T00:00:00Z","extra":1},"meta":{}})"};
    });
    json a = args(w, c.extra);
    // The blanks in front and the two slashes behind must be dropped before the path is joined on,
    // or the target would not be exactly /api/v1/shares.
    a["apiBase"] = "  " + w.api.origin() + "//";
    Answer answer = w.call("create_share_link", a);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, json({{"token", "s-1"}, {"share_url", "https://kavro.app/s/s-1"},
                                  {"expires_at", "2027-01-01T00:00:00Z"}}));
    auto requests = w.api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/shares");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, c.body);
    // The access token comes with the arguments and is used as given, so the sign-in service is
    // not asked for one.
    EXPECT_TRUE(w.sign_in.token_requests().empty());
  }
}

TEST(ShareLink, AnswersAndRefusalsOfTheService) {
  struct Case {
    Reply reply;
    bool ok;
    json value;  // the answer, or the error message
  };
  // An absent expiresAt and a null one both read as null, but token and shareUrl are required. The
  // 403 body repeats the access token, which must come back as ***. A status with no known reason
  // phrase, such as 599, still gives a full message, and a field given twice is an error instead
  // of the last value winning.
  const std::vector<Case> cases = {
      {{200, R"({"data":{"token":"t","shareUrl":"u"}})"}, true, {{"token", "t"}, {"share_url", "u"}, {"expires_at", nullptr}}},
      {{200, R"({"data":{"token":"t","shareUrl":"u","expiresAt":null}})"}, true,
       {{"token", "t"}, {"share_url", "u"}, {"expires_at", nullptr}}},
      {{403, "no rights on tok-123"}, false, "Share creation failed with status 403 Forbidden: no rights on ***"},
      {{404, ""}, false, "Share creation failed with status 404 Not Found: "},
      {{599, "odd"}, false, "Share creation failed with status 599 <unknown status code>: odd"},
      {{200, R"({"data":{"shareUrl":"u"}})"}, false, "Bad share response JSON: error decoding response body: missing field `token`"},
      {{200, R"({"data":{"token":"t"}})"}, false, "Bad share response JSON: error decoding response body: missing field `shareUrl`"},
      {{200, R"("text")"}, false, "Bad share response JSON: error decoding response body: invalid type: string \"text\", expected struct Wrapper"},
      {{200, R"({"data":5})"}, false, "Bad share response JSON: error decoding response body: invalid type: integer `5`, expected struct Inner"},
      {{200, R"({"data":{"token":"a","token":"b","shareUrl":"u"}})"}, false,
       "Bad share response JSON: error decoding response body: duplicate field `token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    AccountWorld w;
    w.api.set_handler([&](const Exchange&) { return c.reply; });
    Answer a = w.call("create_share_link", args(w));
    ASSERT_EQ(a.ok, c.ok) << a.value.dump();
    if (c.ok) {
      EXPECT_EQ(a.value, c.value);
    } else {
      EXPECT_EQ(a.value, json({{"kind", "network"}, {"code", "network"}, {"message", c.value}}));
    }
  }
}

TEST(ShareLink, RefusedBeforeAnythingIsSent) {
  struct Case {
    json extra;
    std::string message;  // a prefix
  };
  // One world serves the whole table, so the empty request list checked after the loop speaks for
  // every case.
  AccountWorld w;
  const std::string origin = w.api.origin();
  std::string upper = origin;
  // The first five characters are "https". In capitals they still name the same origin by the URL
  // rules, yet the command must refuse it and repeat the text as it was given.
  upper.replace(0, 5, "HTTPS");
  const std::vector<Case> cases = {
      {{{"apiBase", ""}}, "Origine API non consentita: "},
      {{{"apiBase", "   "}}, "Origine API non consentita: "},
      {{{"apiBase", origin + "/api"}}, "Origine API non consentita: " + origin + "/api"},
      {{{"apiBase", upper}}, "Origine API non consentita: " + upper},
      {{{"apiBase", "http" + origin.substr(5)}}, "Origine API non consentita: http" + origin.substr(5)},
      {{{"apiBase", w.sign_in.origin()}}, "Origine API non consentita: " + w.sign_in.origin()},
      // A bearer token with a line break would smuggle a header in.
      {{{"accessToken", "tok\r\nX-Evil: 1"}}, "Share request failed: valore dell'intestazione HTTP `Authorization` non valido"},
      {{{"accessToken", std::string("tok\0x", 5)}}, "Share request failed: valore dell'intestazione HTTP `Authorization` non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Answer a = w.call("create_share_link", args(w, c.extra));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "network");
    std::string m = a.value.value("message", "");
    EXPECT_EQ(m.substr(0, c.message.size()), c.message);
    // Even the first three letters of the token must not show, so a message quoting part of the
    // bad header value fails too.
    EXPECT_EQ(m.find("tok"), std::string::npos) << m;
  }
  EXPECT_TRUE(w.api.requests().empty());
  EXPECT_EQ(w.api.broken_connections(), 0);
  // A secret argument that is not a string names only its kind.
  Answer typed = w.call("create_share_link", args(w, {{"accessToken", 12345}}));
  // This error is a plain JSON string, not an object with kind and message; get<std::string>()
  // would throw on an object.
  EXPECT_EQ(typed.value.get<std::string>().find("12345"), std::string::npos);
}

TEST(ShareLink, AServiceNobodyCanReachIsANetworkError) {
  AccountWorld w;
  std::string origin = w.api.origin();
  // A copy, so the changed origin does not reach the services `w` holds. The dispatcher below gets
  // a pointer to it, so the copy must be declared first and outlive it.
  kavro_desktop_lib::Services services = *w.services;
  {
    // The fake lives just long enough to supply an origin; the end of this scope takes it down
    // before the call is made.
    HttpsFake gone(w.pki.cert_file, w.pki.key_file, [](const Exchange&) { return Reply{}; });
    services.account.service_api_origin = gone.origin();
  }
  kavro_desktop_lib::commands::Dispatcher d({w.app, w.auth, w.pending, w.system, &services}, w.pool);
  json a = args(w);
  // This must equal the allowed origin, or the call would be refused for its origin before a
  // connection is tried.
  a["apiBase"] = services.account.service_api_origin;
  auto reply = d.invoke_blocking("create_share_link", kavro_desktop_lib::commands::Payload::of(a));
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value.value("message", "").rfind("Share request failed: ", 0), 0u) << reply.value.dump();
}

TEST(ShareLink, TheTokenIsCutOutOfARefusalWhereverItStands) {
  using kavro_desktop_lib::redact_secrets;
  struct Case {
    std::string text, token, want;
  };
  // In "a=tok-123&b=tok-12" the second value is shorter than the token and stays. The last row
  // shows that the percent-encoded form goes too: r+/=x is also cut out where it stands as
  // r%2B%2F%3Dx.
  const std::vector<Case> cases = {
      {R"({"error":"bad token","token":"tok-123"})", "tok-123", R"({"error":"bad token","token":"***"})"},
      {"token tok-123. Try again", "tok-123", "token ***. Try again"},
      {"Bearer tok-123, expired", "tok-123", "Bearer ***, expired"},
      {"a=tok-123&b=tok-12", "tok-123", "a=***&b=tok-12"},
      {"/shares/tok-123?x", "tok-123", "/shares/***?x"},
      // Beside anything, even what continues a word: the token's own text goes.
      {"tok-123x tok-1234 xtok-123", "tok-123", "***x ***4 x***"},
      {"caffètok-123", "tok-123", "caffè***"},
      {"r+/=x sent as r%2B%2F%3Dx", "r+/=x", "*** sent as ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, {c.token}), c.want) << c.text;

  AccountWorld w;
  w.api.set_handler([](const Exchange& ex) {
    // substr(7) skips "Bearer ", so the service echoes the bare token in the middle of a sentence.
    return Reply{401, "the token " + ex.header("Authorization").substr(7) + " is not valid for tea"};
  });
  EXPECT_EQ(w.call("create_share_link", args(w)).value.value("message", ""),
            "Share creation failed with status 401 Unauthorized: the token *** is not valid for tea");
}

// The real kavro-invoke, its service API pointed at the local fake by the
// test switch's services file: the same request, the same answer.
TEST(ShareLink, KavroInvokeAsksTheLocalServiceApi) {
  AccountWorld w;
  w.api.set_handler([](const Exchange&) { return Reply{201, R"({"data":{"token":"s-2","shareUrl":"u"}})"}; });
  const std::string services = w.dir.file("services.json");
  // caFile lets the separate process accept the fake's certificate, and serviceApiOrigin becomes
  // the origin it allows.
  write_bytes(services, json{{"caFile", w.pki.ca_file}, {"serviceApiOrigin", w.api.origin()}}.dump());
  const std::string invoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  auto run = [&](const json& a) {
    // env sets both variables for the child alone. NO_PROXY keeps a proxy configured on the
    // machine from taking the calls to 127.0.0.1.
    return run_command({"/usr/bin/env", "KAVRO_TEST_SERVICES=" + services, "NO_PROXY=127.0.0.1", invoke,
                        "create_share_link", a.dump()});
  };
  auto ok = run(args(w, {{"expiresInDays", 3}}));
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_EQ(json::parse(ok.out), json({{"token", "s-2"}, {"share_url", "u"}, {"expires_at", nullptr}}));
  auto requests = w.api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"documentId":"doc-9","expiresInDays":3})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");

  // Without the file the configured origin is the only one allowed.
  auto refused = run_command({invoke, "create_share_link", args(w).dump()});
  // Exit code 1 goes with a command that answered an error, as JSON on standard output; code 2
  // below means the program stopped over its services file and said why on standard error.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(json::parse(refused.out)["message"], "Origine API non consentita: " + w.api.origin());
  // A services file that names a service off this machine stops kavro-invoke.
  write_bytes(services, json{{"serviceApiOrigin", "https://api.example"}}.dump());
  auto stopped = run(args(w));
  EXPECT_EQ(stopped.exit_code, 2);
  EXPECT_NE(stopped.err.find("not an HTTPS origin on 127.0.0.1"), std::string::npos) << stopped.err;
  EXPECT_EQ(w.api.requests().size(), 1u);
}

}  // namespace
}  // namespace kavro_test
