// The executable's entry: everything happens in kavro_desktop_lib::run.
#include "src/platform/app_run.h"

int main(int argc, char** argv) { return kavro_desktop_lib::run(argc, argv); }
