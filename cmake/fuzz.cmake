# Fuzz targets (libFuzzer), one per tests/fuzz/*_fuzz.cpp, built only in the
# sanitizer configuration. scripts/fuzz runs one for a time; scripts/test
# replays their seeds and saved crash inputs. fuzz_seeds writes the seed
# corpora with the tests' fixture builders.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_library(kavro_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp
            $<TARGET_OBJECTS:kavro_pdf_fixtures> $<TARGET_OBJECTS:kavro_more_fixtures>)
target_link_libraries(kavro_fuzz_support PUBLIC ${KAVRO_LINKED_WHOLE})
target_compile_definitions(kavro_fuzz_support PRIVATE KAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KAVRO_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_compile_options(kavro_fuzz_support PRIVATE ${KAVRO_WARNINGS})
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE kavro_fuzz_support)
  target_compile_options(fuzz_${name} PRIVATE ${KAVRO_WARNINGS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(fuzz_${name} PRIVATE KAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()

add_executable(fuzz_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds.cpp)
target_link_libraries(fuzz_seeds PRIVATE kavro_fuzz_support)
target_compile_options(fuzz_seeds PRIVATE ${KAVRO_WARNINGS})
target_compile_definitions(fuzz_seeds PRIVATE KAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KAVRO_BUILD_DIR="${CMAKE_BINARY_DIR}")
set_target_properties(fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
