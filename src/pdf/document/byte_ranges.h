// The /ByteRange arrays a file's signatures carry, found on its raw bytes
// (in memory, or through a bounded buffer over the file) without the object
// model: what tells a signed file from an unsigned one, for the writers'
// incremental updates and for the signature check alike.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "src/pdf/document/file_windows.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::sign {

struct ByteRangeArray {
  uint64_t offset = 0;  // of the "/" of "/ByteRange"
  std::array<int64_t, 4> values{};
};

std::vector<ByteRangeArray> find_byte_range_arrays(std::string_view bytes);
// The same over a file read through a bounded buffer, and whether the file
// mentions a certification (DocMDP) anywhere; the system's read error.
struct FoundSignatures {
  std::vector<ByteRangeArray> arrays;
  bool mentions_docmdp = false;
};
Result<FoundSignatures> find_byte_range_arrays(const file_windows::FileWindows& file);

}  // namespace kavro_desktop_lib::pdf::sign
