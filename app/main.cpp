// The executable's entry: everything happens in kavro_desktop_lib::run; in
// engine mode it answers PDF jobs for the application that started it.
#include <cstring>

#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/platform/app_run.h"

int main(int argc, char** argv) {
  using namespace kavro_desktop_lib;
  if (argc >= 2 && std::strcmp(argv[1], engine_pool::kEngineModeArg) == 0) return engine_pool::helper_main(argc, argv);
  return run(argc, argv);
}
