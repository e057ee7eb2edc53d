# The sanitizer configuration (scripts/test builds it into build-asan/ with
# clang): every object of ours under AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report, plus the coverage
# hooks libFuzzer needs, so one build serves the native tests and the fuzz
# targets of tests/fuzz/. PDFium and the system libraries are used as they are.
option(KAVRO_SANITIZE "Build the native tests and fuzz targets with ASan and UBSan" OFF)
if(KAVRO_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KAVRO_SANITIZE needs clang (libFuzzer): configure with CXX=clang++-14")
  endif()
  set(KAVRO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${KAVRO_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(${KAVRO_SANITIZER_FLAGS})

  # clang 14 with libstdc++ 12 in C++20 instantiates ~vector<JSON> inside
  # qpdf's JSON.hh before JSON is complete (JSON_array's defaulted virtual
  # destructor) and stops. A copy of the header with that destructor
  # defined after the class (same inline, defaulted destructor) is put ahead
  # of the system one; the library itself is untouched. The declaration says
  # inline so that the destructor does not become the class's key function:
  # that would emit its virtual table here, naming members libqpdf does not
  # export, wherever the destructor is not optimised away (at -O0).
  find_file(KAVRO_QPDF_JSON_HH qpdf/JSON.hh)
  if(KAVRO_QPDF_JSON_HH)
    file(READ ${KAVRO_QPDF_JSON_HH} json_hh)
    set(dtor "        virtual ~JSON_array() = default;")
    string(FIND "${json_hh}" "${dtor}" at)
    if(NOT at EQUAL -1)
      string(REPLACE "${dtor}" "        inline virtual ~JSON_array();" json_hh "${json_hh}")
      string(REGEX REPLACE "#endif[^#]*$" "inline JSON::JSON_array::~JSON_array() = default;\n\n#endif // JSON_HH\n"
             json_hh "${json_hh}")
      file(WRITE ${CMAKE_BINARY_DIR}/clang-compat/qpdf/JSON.hh "${json_hh}")
      include_directories(BEFORE SYSTEM ${CMAKE_BINARY_DIR}/clang-compat)
    endif()
  endif()
endif()
