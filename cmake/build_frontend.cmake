# Builds the page into frontend/dist (run with cmake -P). Installs the npm
# packages from the lock file first when they are missing or stale.
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.package-lock.json"
   OR "${FRONTEND_DIR}/package-lock.json" IS_NEWER_THAN "${FRONTEND_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
# A dist newer than every input is the page these sources make (the other
# build tree made it): built once, not again.
include(${CMAKE_CURRENT_LIST_DIR}/frontend_inputs.cmake)
set(built "${FRONTEND_DIR}/dist/index.html")
set(stale TRUE)
if(EXISTS "${built}")
  set(stale FALSE)
  foreach(input ${FRONTEND_INPUTS} "${FRONTEND_DIR}/node_modules/.package-lock.json")
    if(NOT "${built}" IS_NEWER_THAN "${input}")
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
if(stale)
  execute_process(COMMAND "${NPM}" run build --silent
                  WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page build failed (${rc})")
  endif()
endif()
file(TOUCH "${STAMP}")
