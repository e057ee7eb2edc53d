// ZIP archives (deflated entries, CRC-32, central directory), enough for
// the packages we write (DOCX): built in memory, or handed entry by entry
// to a sink (a file being written), so a large archive is never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::inline util::zip {

class ZipWriter {
 public:
  // Takes the archive's bytes in order; it throws to stop the archive.
  using Sink = std::function<void(std::string_view bytes)>;
  ZipWriter() = default;
  explicit ZipWriter(Sink sink) : sink_(std::move(sink)) {}
  // Adds `name` (a relative path with "/" separators) holding `data`.
  void add(std::string_view name, std::string_view data);
  // The whole archive, or "" when it went to the sink; the writer is spent
  // afterwards.
  std::string finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
  };
  static void common_fields(std::string& out, const Entry& e);
  // Appends `bytes` to the archive: to out_, or through the sink.
  void emit(std::string&& bytes);
  Sink sink_;
  uint64_t size_ = 0;  // the archive's bytes so far
  std::string out_;
  std::vector<Entry> entries_;
};

}  // namespace kavro_desktop_lib::util::zip
