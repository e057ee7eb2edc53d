# The files the built page is made from, tests beside the sources left out:
# frontend.cmake makes the page's build depend on them, and
# build_frontend.cmake (a script) skips the build when frontend/dist is
# already newer than all of them (the sanitized tree shares that dist).
# Needs FRONTEND_DIR.
if(CMAKE_SCRIPT_MODE_FILE)
  set(_frontend_glob_flags)
else()
  set(_frontend_glob_flags CONFIGURE_DEPENDS)
endif()
file(GLOB_RECURSE FRONTEND_INPUTS ${_frontend_glob_flags}
  ${FRONTEND_DIR}/src/*
  ${FRONTEND_DIR}/public/*)
list(APPEND FRONTEND_INPUTS
  ${FRONTEND_DIR}/index.html
  ${FRONTEND_DIR}/package.json
  ${FRONTEND_DIR}/package-lock.json
  ${FRONTEND_DIR}/vite.config.ts
  ${FRONTEND_DIR}/tsconfig.json)
list(FILTER FRONTEND_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
