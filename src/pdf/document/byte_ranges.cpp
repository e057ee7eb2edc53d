/*
 * Searches raw bytes for "/ByteRange" followed by an array of exactly four integers, skipping
 * anything else. The search over a file applies the in-memory one to each window and turns the
 * places found into file offsets.
 */
#include "src/pdf/document/byte_ranges.h"

#include <optional>

namespace kavro_desktop_lib::pdf::sign {

namespace {

bool is_ws(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Wants exactly four whole numbers, each with an optional sign: "0 840 960 240" passes, while a
// fifth number, a decimal point or an overflow rejects the array.
std::optional<std::array<int64_t, 4>> parse_array_numbers(std::string_view s) {
  std::array<int64_t, 4> out{};
  size_t n = 0, i = 0;
  while (i < s.size()) {
    if (is_ws(s[i])) {
      ++i;
      continue;
    }
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t v = 0;
    while (i < s.size() && is_digit(s[i])) {
      int d = s[i++] - '0';
      // Tests before multiplying, since signed overflow is undefined.
      if (v < (INT64_MIN + d) / 10) return std::nullopt;
      v = v * 10 - d;
    }
    if (!neg) {
      // Without a minus sign this value has no positive int64_t counterpart.
      if (v == INT64_MIN) return std::nullopt;
      v = -v;
    }
    if (n == 4) return std::nullopt;
    out[n++] = v;
  }
  if (n != 4) return std::nullopt;
  return out;
}

}  // namespace

std::vector<ByteRangeArray> find_byte_range_arrays(std::string_view b) {
  std::vector<ByteRangeArray> out;
  if (b.size() < 10) return out;
  constexpr std::string_view key = "/ByteRange";
  size_t pos = 0;
  while ((pos = b.find(key, pos)) != std::string_view::npos) {
    size_t i = pos + key.size();
    while (i < b.size() && is_ws(b[i])) ++i;
    if (i < b.size() && b[i] == '[') {
      size_t close = b.find(']', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        if (auto nums = parse_array_numbers(b.substr(i + 1, close - i - 1))) out.push_back({pos, *nums});
      }
    }
    // Resumes right after the key, so a malformed array cannot hide a later one.
    pos += key.size();
  }
  return out;
}

Result<FoundSignatures> find_byte_range_arrays(const file_windows::FileWindows& file) {
  FoundSignatures found;
  // An array with its numbers fits in this many bytes after its key.
  constexpr size_t kTail = 4096;
  KAVRO_CHECK(file.scan(kTail, [&](std::string_view window, uint64_t offset, size_t limit) {
    // Matches starting at or past `limit` are not counted in this window.
    for (const ByteRangeArray& array : find_byte_range_arrays(window))
      if (array.offset < limit) found.arrays.push_back({offset + array.offset, array.values});
    // Looking at the first mention is enough: if it lies past `limit`, so do the others.
    if (size_t k = window.find("/DocMDP"); k != std::string_view::npos && k < limit) found.mentions_docmdp = true;
  }));
  return found;
}

}  // namespace kavro_desktop_lib::pdf::sign
