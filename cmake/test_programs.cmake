# Programs that only tests use; none of them is linked into the application.
add_executable(kavro-test-bridge ${CMAKE_SOURCE_DIR}/tests/bridge/kavro_test_bridge.cpp)
target_link_libraries(kavro-test-bridge PRIVATE kavro_platform kavro_frontend_assets)
target_compile_options(kavro-test-bridge PRIVATE ${KAVRO_WARNINGS})
set_target_properties(kavro-test-bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(TARGET kavro_platform_tests AND TARGET kavro)
  # The platform tests start these programs.
  add_dependencies(kavro_platform_tests kavro kavro-test-bridge)
endif()
if(TARGET kavro_platform_tests)
  # One real Secret Service round trip in a private session with its own keyring.
  add_test(NAME secret_service_round_trip
           COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/secret_service_round_trip.sh ${CMAKE_BINARY_DIR})
  add_dependencies(kavro_platform_tests kavro-invoke)
endif()


# The application with WebDriver automation allowed, for the page tests that
# run in the real WebKitGTK engine.
add_executable(kavro-webkit-host ${CMAKE_SOURCE_DIR}/tests/webkit_host/kavro_webkit_host.cpp)
target_link_libraries(kavro-webkit-host PRIVATE kavro_platform kavro_frontend_assets)
target_compile_options(kavro-webkit-host PRIVATE ${KAVRO_WARNINGS})
set_target_properties(kavro-webkit-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(kavro-webkit-host kavro-engine)
if(KAVRO_TEST_SERVICES)
  target_compile_definitions(kavro-webkit-host PRIVATE KAVRO_TEST_SERVICES=1)
endif()
if(TARGET kavro_platform_tests)
  # The window tests drive it through WebDriver.
  add_dependencies(kavro_platform_tests kavro-webkit-host)
endif()
