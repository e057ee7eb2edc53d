// kavro-engine --engine-helper: the window's engine helper. The window's own
// executable links GTK and WebKitGTK, whose libraries take a hundred
// milliseconds and more to load on every helper start; this program has the
// same PDF code without them. Started by the window only.
#include <cstring>

#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"

int main(int argc, char** argv) {
  namespace engine_pool = kavro_desktop_lib::engine_pool;
  if (argc >= 2 && std::strcmp(argv[1], engine_pool::kEngineModeArg) == 0) return engine_pool::helper_main(argc, argv);
  return 2;
}
