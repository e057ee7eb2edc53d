// The application as it ships, except that a WebDriver session
// (Debian's WebKitWebDriver) may drive its window: the page tests use it to
// run the built page in the real WebKitGTK engine with the real native side.
// It is built for tests only and never installed.
#include "src/platform/app_run.h"

int main(int argc, char** argv) {
  kavro_desktop_lib::RunOptions options;
  options.automation = true;
  return kavro_desktop_lib::run(argc, argv, options);
}
