// The application as it ships, except that a WebDriver session
// (Debian's WebKitWebDriver) may drive its window: the page tests use it to
// run the built page in the real WebKitGTK engine with the real native side.
// It is built for tests only and never installed. Built with the test
// switch, KAVRO_TEST_SERVICES (src/test_services.h) points its account,
// share and update services and the page's assistant at local HTTPS fakes.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "src/platform/app_run.h"

int main(int argc, char** argv) {
  kavro_desktop_lib::RunOptions options;
  options.automation = true;
#ifdef KAVRO_TEST_SERVICES
  namespace test_services = kavro_desktop_lib::test_services;
  if (const char* file = std::getenv(test_services::kVariable); file && *file) {
    try {
      options.test_services = test_services::load(file);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kavro-webkit-host: %s\n", e.what());
      return 2;
    }
  }
#endif
  return kavro_desktop_lib::run(argc, argv, options);
}
