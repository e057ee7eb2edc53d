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
execute_process(COMMAND "${NPM}" run build --silent
                WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
