// What the fuzz targets share: a private scratch folder for inputs that must
// be files, PDFium found in the source tree's resources, and a reader that
// splits one fuzz input into small parameters and a payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro_fuzz {

// A folder of this process's own (under $TMPDIR), removed at exit.
const std::string& scratch_dir();
// Writes `bytes` to scratch_dir()/name (replacing it); answers the path.
std::string write_scratch(const std::string& name, std::string_view bytes);

// Points the PDFium binding at <source>/resources; answers false when the
// library does not load.
bool use_source_pdfium();

// Takes parameters off the front of an input; past the end it answers zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data), size) {}
  uint8_t byte() {
    if (pos_ >= data_.size()) return 0;
    return static_cast<uint8_t>(data_[pos_++]);
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  // A coordinate in -100 .. 1538 points, in quarter points.
  float coordinate() { return static_cast<float>(u16() % 6554) / 4.0f - 100.0f; }
  std::string_view rest() {
    std::string_view r = pos_ < data_.size() ? data_.substr(pos_) : std::string_view();
    pos_ = data_.size();
    return r;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Stops the process with a message: a property the target checks failed.
[[noreturn]] void fail(const std::string& what);

}  // namespace kavro_fuzz
