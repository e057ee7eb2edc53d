// The real window pointed at a local HTTPS service API by the tests'
// services file (KAVRO_TEST_SERVICES): the page is handed the service's
// origin, its policy lets it connect there, and the web engine trusts the
// service's certificate through the test CA, while a service whose
// certificate that CA did not sign stays refused. Driven through WebDriver in
// the real WebKitGTK window; skipped, with the reason, where no window can
// come up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/https_fake.h"
#include "tests/platform/webdriver_window.h"

using kavro_test::Scratch;
using kavro_test::WebDriverWindow;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The service API as the page meets it: cross-origin, preflight included.
kavro_test::Reply models(const kavro_test::Exchange& e) {
  kavro_test::Reply r;
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept"},
               {"Access-Control-Allow-Methods", "GET, POST"}};
  if (e.method == "OPTIONS") {
    r.status = 204;
    r.content_type = "text/plain";
  } else if (e.target == "/api/v1/ai/models") {
    r.body = R"({"data":[{"id":"m1","name":"Locale","description":"test"}]})";
  } else {
    r.status = 404;
  }
  return r;
}

// The page's handed origin and what a fetch of its model list gave.
constexpr const char* kFetchModels = R"JS(
const done = arguments[arguments.length - 1];
const origin = document.querySelector('meta[name="kavro-service-api-origin"]')?.content ?? null;
if (!origin) { done({origin: null}); return; }
fetch(origin + '/api/v1/ai/models')
  .then(async (r) => done({origin, status: r.status, body: await r.text()}))
  .catch((e) => done({origin, error: String(e)}));
)JS";

}  // namespace

TEST(WindowLocalService, ThePageReachesTheServiceNamedInTheServicesFileThroughTheTestCa) {
  if (auto why = kavro_test::missing_webdriver(); !why.empty()) GTEST_SKIP() << why;
  Scratch s;
  for (const char* d : {"run", "data", "config", "cache", "tmp", "home", "pki"})
    std::filesystem::create_directories(s.path(d));
  chmod(s.path("run").c_str(), 0700);
  kavro_test::TestPki pki(s.path("pki"));
  kavro_test::HttpsFake trusted(pki.cert_file, pki.key_file, models);
  kavro_test::HttpsFake stranger(pki.stranger_cert_file, pki.stranger_key_file, models);

  // One window per case: the certificate is checked once, when the window starts.
  for (auto* service : {&trusted, &stranger}) {
    const bool expect_trusted = service == &trusted;
    SCOPED_TRACE(expect_trusted ? "signed by the test CA" : "signed by a CA nobody trusts");
    const std::string services = s.path("services.json");
    std::ofstream(services) << json{{"caFile", pki.ca_file}, {"serviceApiOrigin", service->origin()}}.dump();
    WebDriverWindow::Env env = private_window_env(s);
    env["KAVRO_TEST_SERVICES"] = services;
    std::unique_ptr<WebDriverWindow> w;
    try {
      w = std::make_unique<WebDriverWindow>(std::vector<std::string>{}, env, s.dir.string());
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no window came up: " << e.what();
    }
    ASSERT_TRUE(w->wait_for("document.querySelector('#root > *')", 30s));
    const size_t asked_before = service->requests().size();
    json got = w->async_script(kFetchModels);
    EXPECT_EQ(got["origin"], service->origin()) << got.dump();
    if (expect_trusted) {
      EXPECT_EQ(got["status"], 200) << got.dump();
      EXPECT_EQ(got["body"], R"({"data":[{"id":"m1","name":"Locale","description":"test"}]})");
      bool asked = false;
      for (const auto& e : service->requests()) asked = asked || (e.method == "GET" && e.target == "/api/v1/ai/models");
      EXPECT_TRUE(asked);
    } else {
      EXPECT_TRUE(got.contains("error")) << got.dump();
      for (size_t i = asked_before; i < service->requests().size(); ++i)
        EXPECT_NE(service->requests()[i].target, "/api/v1/ai/models");
    }
  }
}
