// A file's bytes read through a bounded buffer: scans over the whole file in
// overlapping windows, and ranges handed on piece by piece, so that checking
// a file of gigabytes (its signatures) holds a few megabytes of it at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/input_file.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::file_windows {

class FileWindows {
 public:
  // The file opened as fs_util::open_input does; its errors.
  static Result<FileWindows> open(const std::string& path);

  uint64_t size() const { return size_; }

  // Bytes [offset, offset + length) clipped to the file.
  Result<std::string> read(uint64_t offset, uint64_t length) const;

  // Calls `each(window, window_offset, limit)` over the file in order: every
  // match that starts before `limit` in a window belongs to that window, and
  // `tail` bytes after `limit` are there too (fewer at the end of the file),
  // so a pattern of up to `tail` bytes is seen whole exactly once.
  Status scan(size_t tail, const std::function<void(std::string_view, uint64_t, size_t)>& each) const;

  // Hands bytes [offset, offset + length) to `consume` in pieces of at most
  // a window; the range must lie inside the file.
  Status feed(uint64_t offset, uint64_t length, const std::function<void(std::string_view)>& consume) const;

 private:
  FileWindows(kavro_pdf_engine::InputFile file, uint64_t size) : file_(std::move(file)), size_(size) {}
  kavro_pdf_engine::InputFile file_;
  uint64_t size_ = 0;
};

// The window size: the most of the file held at once.
inline constexpr size_t kWindowBytes = 4 << 20;

}  // namespace kavro_desktop_lib::pdf::file_windows
