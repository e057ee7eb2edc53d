/*
 * Checks the matching core of the text search on plain strings, with no PDF involved. Two wrappers
 * build the lower-cased forms that the matchers take as separate arguments, so each table row
 * needs only a text, a query and a mode. One matcher answers in bytes, the other in characters,
 * and they differ on overlaps: for "aa" in "aaaa" the first gives starts 0, 1 and 2, the second 0
 * and 2. The other tests cut a snippet around a hit and carry a hit from the lower-cased text back
 * to the original.
 */
#include <gtest/gtest.h>

#include "src/pdf/text/text_search.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace t = kavro_desktop_lib::pdf::text;
using t::ByteMatch;
using t::CharHit;

namespace {

// Text and query go in twice, as written and lower-cased: regex sees the original case ([A-Z]+
// finds A and CD in "Ab CD"), while the other modes ignore case.
std::vector<ByteMatch> byte_matches(const std::string& text, const std::string& query, const std::string& mode) {
  return t::find_byte_matches(text, t::to_lower_full(text), query, t::to_lower_full(query), mode);
}

std::vector<CharHit> char_hits(const std::string& text, const std::string& query, const std::string& mode) {
  auto chars = t::utf8_to_u32(text);
  std::u32string lower;
  // The text is lowered one character at a time, the query as a whole. For U+0130 the two differ,
  // so the table expects no hit for it even against itself.
  for (char32_t c : chars) lower += t::lower_first(c);
  return t::find_char_hits(chars, lower, query, t::utf8_to_u32(t::to_lower_full(query)), t::search_mode_of(mode));
}

}  // namespace

TEST(TextSearchMatch, ByteMatchesByMode) {
  struct Case {
    const char* text;
    const char* query;
    const char* mode;
    std::vector<ByteMatch> hits;
  } cases[] = {
      {"xaBab", "AB", "contains", {{1, 2}, {3, 2}}},
      {"aaaa", "aa", "", {{0, 2}, {1, 2}, {2, 2}}},
      {"ab ab", "  ab", "contains", {}},
      {"x  ab", "  ab", "contains", {{1, 4}}},
      {"cat concat cat_1 cat.", "cat", "whole-word", {{0, 3}, {17, 3}}},
      {"abab ab", "ab", "whole-word", {{5, 2}}},
      {"ba a a", "a a", "whole-word", {{3, 3}}},
      {"ČAS čas", "čas", "whole-word", {{0, 4}, {5, 4}}},
      {"x²a ²a", "a", "whole-word", {}},
      {"Ab CD", "[A-Z]+", "regex", {{0, 1}, {3, 2}}},
      {"Ab CD", "(?i)ab", "regex", {{0, 2}}},
      {"Ab CD", "(", "regex", {}},
      {"Ab CD", "[A-Z]+", "REGEX", {}},
      {"baaa", "a*", "regex", {{0, 0}, {1, 3}}},
      {"a\nb", "a.b", "regex", {}},
      {"a\nb", "^b", "regex", {}},
      {"prezzo 42€ e ٣", "\\d+", "regex", {{7, 2}, {15, 2}}},
      {"città è", "\\w+", "regex", {{0, 6}, {7, 2}}},
      {"a\xc2\xa0" "b", "a\\sb", "regex", {{0, 4}}},
      {"ab", "[\\w]+", "regex", {{0, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_matches(c.text, c.query, c.mode), c.hits) << c.text << " / " << c.query;
}

TEST(TextSearchMatch, Snippets) {
  std::string t60(100, 'x');
  // 40 bytes are kept on each side: 10 - 40 stops at 0, and 10 + 3 + 40 gives 53.
  auto s = t::snippet_bounds(t60, 10, 3);
  EXPECT_EQ(s.from, 0u);
  EXPECT_EQ(s.to, 53u);
  // Bytes 4 and 5 form one character: a hit at 45 starts its snippet at 4.
  std::string accented = "abcd\xc3\xa9" + std::string(94, 'y');
  s = t::snippet_bounds(accented, 45, 2);
  EXPECT_EQ(s.from, 4u);
  EXPECT_EQ(45 - s.from, 41u);
  s = t::snippet_bounds(accented, 90, 5);
  EXPECT_EQ(s.to, accented.size());
  // An end inside a character is widened to its end.
  std::string tail = std::string(10, 'a') + "\xe2\x82\xac" + "b";
  s = t::snippet_bounds(tail, 0, 1);
  EXPECT_EQ(s.to, tail.size());
  s = t::snippet_bounds(tail, 0, 1);
}

TEST(TextSearchMatch, LowerCaseOffsetsAreCarriedToTheText) {
  // U+0130 (2 bytes) lower-cases to i + U+0307 (3 bytes).
  std::string text = "\xc4\xb0stanbul ISTANBUL";
  std::string lower = t::to_lower_full(text);
  EXPECT_EQ(lower, "i\xcc\x87stanbul istanbul");
  // Only the second word matches, since U+0307 stands between i and s in the first. The hit starts
  // at 3 + 7 + 1 = 11 in the lower text and at 2 + 7 + 1 = 10 in the original.
  auto hits = t::find_byte_matches(text, lower, "istanbul", "istanbul", "contains");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (ByteMatch{11, 8}));
  EXPECT_EQ(t::map_lower_to_original(text, lower, hits[0]), (ByteMatch{10, 8}));
  EXPECT_EQ(t::map_lower_to_original("ABC", "abc", {1, 1}), (ByteMatch{1, 1}));
  // Final sigma: same lengths, offsets unchanged.
  EXPECT_EQ(t::to_lower_full("ΟΔΟΣ"), "οδος");
}

TEST(TextSearchMatch, CharHitsByMode) {
  struct Case {
    const char* text;
    const char* query;
    const char* mode;
    std::vector<CharHit> hits;
  } cases[] = {
      {"aaaa", "aa", "contains", {{0, 2}, {2, 2}}},
      {"abab ab", "ab", "whole-word", {{5, 2}}},
      // After a rejected window the scan goes on by one, so the hit at 3 is found.
      {"ba a a", "a a", "whole-word", {{3, 3}}},
      {"a a a", "a a", "whole-word", {{0, 3}}},
      {"Tel 0471", "[0-9]+", "regex", {{4, 4}}},
      {"Tel 0471", "a*", "regex", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}},
      {"città", "tà", "regex", {{3, 2}}},
      {"\xc4\xb0stanbul", "\xc4\xb0stanbul", "contains", {}},
      {"ab", "abc", "contains", {}},
      {"AB ab", "Ab", "contains", {{0, 2}, {3, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(char_hits(c.text, c.query, c.mode), c.hits) << c.text << " / " << c.query;
}
