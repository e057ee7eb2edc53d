// ZIP archives built in memory.
//
// A ZIP archive built in memory (deflated entries, CRC-32, central
// directory), enough for the packages we write (DOCX).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::inline util::zip {

class ZipWriter {
 public:
  // Adds `name` (a relative path with "/" separators) holding `data`.
  void add(std::string_view name, std::string_view data);
  // The whole archive; the writer is spent afterwards.
  std::string finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
  };
  static void common_fields(std::string& out, const Entry& e);
  std::string out_;
  std::vector<Entry> entries_;
};

}  // namespace kavro_desktop_lib::util::zip
