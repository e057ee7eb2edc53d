// Search matching, apart from PDF: the byte-offset matcher of the document
// search (over a page's text and its lower-cased form), the snippet cut
// around a hit, and the character-position matcher of the search rectangles
// (over PDFium's character list). Regular expressions run on RE2: linear
// time, no back-references, no look-around.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::pdf::text {

enum class SearchMode { Substring, WholeWord, Regex };

// "regex" and "whole-word" exactly; every other text is the substring mode.
SearchMode search_mode_of(std::string_view mode);

struct ByteMatch {
  size_t start;
  size_t length;
  bool operator==(const ByteMatch&) const = default;
};

// Regex mode: all successive non-overlapping matches of `query` (compiled
// unchanged: case-sensitive, Unicode classes, "." not matching a line feed)
// in `text`, offsets into `text`; an invalid pattern gives none. The other
// modes: every occurrence of `lower_query` in `lower_text` (overlapping ones
// too), offsets into `lower_text`; whole-word keeps those with a non-word
// character (or an end of the text) on both sides. Never fails.
std::vector<ByteMatch> find_byte_matches(std::string_view text, std::string_view lower_text, std::string_view query,
                                         std::string_view lower_query, std::string_view mode);

// Where the snippet around a hit begins and ends in `text`: 40 bytes before
// and after it, widened to whole characters and cut at the ends of the text.
struct SnippetBounds {
  size_t from, to;
};
SnippetBounds snippet_bounds(std::string_view text, size_t start, size_t length);

// Carries a byte range found in the lower-cased text over to the text as
// read. Both texts have the same offsets unless lower-casing changed some
// character's UTF-8 length before or inside the hit; then the range is moved
// character by character so it still marks the same characters.
ByteMatch map_lower_to_original(std::string_view text, std::string_view lower_text, ByteMatch m);

// A hit of the search rectangles: first position in the character list and
// the number of characters.
struct CharHit {
  size_t start;
  size_t count;
  bool operator==(const CharHit&) const = default;
};

// Hits over a page's characters (one code point each). `lower_chars` holds,
// per character, the first code point of its lower-case mapping;
// `lower_query` is the query's full lower-case form. Hits never overlap.
// Whole-word mode looks at the characters themselves for word boundaries.
std::vector<CharHit> find_char_hits(const std::u32string& chars, const std::u32string& lower_chars,
                                    std::string_view query, const std::u32string& lower_query, SearchMode mode);

}  // namespace kavro_desktop_lib::pdf::text
