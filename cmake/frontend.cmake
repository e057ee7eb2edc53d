# The page: built with npm/Vite into frontend/dist whenever its sources
# change, then every file of dist is gzipped into a generated C++ table
# (src/util/embedded_assets.h), linked as kavro_frontend_assets.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
include(${CMAKE_CURRENT_LIST_DIR}/frontend_inputs.cmake)

set(FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend/dist.stamp)
set(FRONTEND_ASSETS_CPP ${CMAKE_BINARY_DIR}/frontend/embedded_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/frontend)

add_custom_command(
  OUTPUT ${FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -DFRONTEND_DIR=${FRONTEND_DIR} -DNPM=${NPM_EXECUTABLE}
          -DSTAMP=${FRONTEND_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake
  DEPENDS ${FRONTEND_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake ${CMAKE_SOURCE_DIR}/cmake/frontend_inputs.cmake
  COMMENT "Building the page (frontend/dist)"
  USES_TERMINAL
  VERBATIM)

add_custom_command(
  OUTPUT ${FRONTEND_ASSETS_CPP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.py
          ${FRONTEND_DIR}/dist ${FRONTEND_ASSETS_CPP}
  DEPENDS ${FRONTEND_STAMP} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.py
  COMMENT "Embedding the page's files"
  VERBATIM)

add_library(kavro_frontend_assets STATIC ${FRONTEND_ASSETS_CPP})
target_include_directories(kavro_frontend_assets PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kavro_frontend_assets PRIVATE ${KAVRO_WARNINGS})
