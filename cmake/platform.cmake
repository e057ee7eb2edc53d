# The application configuration, compiled into the window-less services library.
set(KAVRO_CONFIG_FILES ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/permissions.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KAVRO_CONFIG_FILES} ${CMAKE_SOURCE_DIR}/cmake/app_config_data.cpp.in)
file(READ ${CMAKE_SOURCE_DIR}/config/app.json KAVRO_APP_JSON)
file(READ ${CMAKE_SOURCE_DIR}/config/permissions.json KAVRO_PERMISSIONS_JSON)
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_config_data.cpp.in ${CMAKE_BINARY_DIR}/generated/app_config_data.cpp @ONLY)
target_sources(kavro_platform_services PRIVATE ${CMAKE_BINARY_DIR}/generated/app_config_data.cpp)
