# Placeholder until the page build is wired in: a one-document page table.
add_library(kavro_frontend_assets STATIC ${CMAKE_SOURCE_DIR}/cmake/placeholder_page.cpp)
target_include_directories(kavro_frontend_assets PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kavro_frontend_assets PRIVATE ZLIB::ZLIB)
