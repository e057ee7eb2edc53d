// Page operations: splitting (with the page-range grammar), deleting,
// rotating, inserting blank pages, merging, reordering and extracting.
// Deletion and rotation rewrite the object model (qpdf, loaded from memory);
// the others copy pages through PDFium. Every output replaces its target
// atomically, so an output path that names the input is safe and a failed
// write leaves the target as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::pages {

// Groups of 0-based page indexes from a 1-based range text such as
// "1,3-5" for a document of `count` pages; never fails (see the .cpp for
// the grammar). When nothing valid is named, one group per page.
std::vector<std::vector<uint32_t>> parse_range_groups(const std::string& text, uint32_t count);

// The split's output file name for group k (1-based): stem + "_parte" +
// k with at least three digits + ".pdf".
std::string part_file_name(const std::string& stem, uint32_t k);
// The final component of `path` without its last extension; "document"
// when there is none.
std::string file_stem(const std::string& path);

Result<std::vector<std::string>> split_pdf(const std::string& path, const std::string& output_dir,
                                           const std::optional<std::string>& mode, std::optional<uint32_t> every_n,
                                           const std::optional<std::string>& ranges);

Result<std::string> delete_page(const std::string& path, uint32_t page_index, const std::string& output_path);
// `degrees` must be a multiple of 90; it is added to the rotation the page
// shows with (inherited, read by value) and written into the page itself.
Result<std::string> rotate_page(const std::string& path, uint32_t page_index, uint16_t degrees,
                                const std::string& output_path);
// The body of rotate_all_pages (also run by batch): both path checks, every
// page turned by `degrees`, the output written only on success.
Result<std::string> rotate_all_pages(const std::string& path, uint16_t degrees, const std::string& output_path);
Result<std::string> insert_blank_page(const std::string& path, uint32_t after_index, const std::string& output_path);

Result<std::string> merge_pdfs(const std::vector<std::string>& paths, const std::string& output_path);
Result<std::string> reorder_pages(const std::string& path, const std::vector<uint32_t>& new_order,
                                  const std::string& output_path);
Result<std::string> extract_pages(const std::string& path, const std::vector<uint32_t>& pages,
                                  const std::string& output_path);

}  // namespace kavro_desktop_lib::pdf::pages
