/*
 * Finds a query in text as a plain substring, a whole word or a regular expression, by byte
 * offsets in UTF-8 or by character numbers in UTF-32. Regular expressions run on the text as read,
 * while the other modes compare lower-cased copies that the caller supplies. Byte hits of those
 * modes are therefore offsets in the lowered text and must pass through map_lower_to_original
 * before they are used on the original. A ByteMatcher compiles its pattern once for use on many
 * texts, and snippet_bounds widens a hit to some context.
 */
#include "src/pdf/text/text_search.h"

#include <memory>

#include <re2/re2.h>

#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character. Both ends of
// the text count as boundaries.
bool is_boundary(std::string_view s, size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Answers i itself when it is a boundary already, so callers pass i + 1 to step on: from byte 0 of
// a two-byte letter, 1 moves to 2.
size_t next_boundary(std::string_view s, size_t i) {
  while (i < s.size() && !is_boundary(s, i)) ++i;
  return std::min(i, s.size());
}

size_t prev_boundary(std::string_view s, size_t i) {
  if (i > s.size()) i = s.size();
  while (i > 0 && !is_boundary(s, i)) --i;
  return i;
}

// The code point that begins at byte i / ends at byte i.
char32_t cp_at(std::string_view s, size_t i) {
  // Needs i to be a boundary before the end of the text.
  size_t end = next_boundary(s, i + 1);
  auto u = utf8_to_u32(s.substr(i, end - i));
  return u.empty() ? 0xFFFD : u.front();
}
char32_t cp_before(std::string_view s, size_t i) {
  // Needs i of at least 1, as i - 1 would wrap at 0; the caller tests for the start of the text
  // first.
  size_t start = prev_boundary(s, i - 1);
  auto u = utf8_to_u32(s.substr(start, i - start));
  return u.empty() ? 0xFFFD : u.front();
}

// RE2's \d \w \s are ASCII-only; the search promises Unicode classes, so
// they are spelled out with Unicode properties before compiling. (\b stays
// ASCII: RE2 has no Unicode word boundary.)
std::string unicode_classes(std::string_view p) {
  // Written without brackets, so that the list can be put into an open class or wrapped in one of
  // its own.
  static constexpr const char* kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}";
  static constexpr const char* kSpace = "\\t\\n\\x{0B}\\f\\r \\x{85}\\p{Z}";
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false, quoted = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (quoted) {
      if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'E') {
        out += "\\E";
        ++i;
        quoted = false;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '\\' && i + 1 < p.size()) {
      // Taking the escaped character here keeps an escaped bracket from opening or closing a
      // class.
      char n = p[++i];
      switch (n) {
        case 'Q': out += "\\Q"; quoted = true; break;
        case 'd': out += "\\p{Nd}"; break;
        case 'D': out += "\\P{Nd}"; break;
        case 'w': out += in_class ? std::string(kWord) : std::string("[") + kWord + "]"; break;
        case 's': out += in_class ? std::string(kSpace) : std::string("[") + kSpace + "]"; break;
        case 'W':
          // A negated list cannot be spelled as members of a larger class, so inside brackets
          // RE2's ASCII \W stays, and \S likewise. \D has no such limit, being the single property
          // \P{Nd}.
          out += in_class ? std::string("\\W") : std::string("[^") + kWord + "]";
          break;
        case 'S':
          out += in_class ? std::string("\\S") : std::string("[^") + kSpace + "]";
          break;
        case 'p': case 'P': case 'x':
          out += '\\';
          out += n;
          if (i + 1 < p.size() && p[i + 1] == '{') {
            // The braces are copied whole, so nothing in them is rewritten; without a closing
            // brace the rest of the pattern is copied as it stands.
            size_t close = p.find('}', i + 1);
            size_t stop = close == std::string_view::npos ? p.size() - 1 : close;
            out.append(p.substr(i + 1, stop - i));
            i = stop;
          }
          break;
        default: out += '\\'; out += n;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];  // a leading ] is literal
      continue;
    }
    // A name such as [:alpha:] is copied in one piece, as its ] would otherwise seem to end the
    // class.
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(p.substr(i, close + 2 - i));
        i = close + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

// All successive non-overlapping matches, leftmost first; an empty match
// right where the previous one ended is skipped, and after an empty match
// the search moves on by one character.
std::unique_ptr<RE2> compile(std::string_view query) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(unicode_classes(query), opts);
  // An invalid pattern gives null, which the searches treat as no hits.
  if (!re->ok()) return nullptr;
  return re;
}

// RE2 gets the whole text and a moving start, not a shortened text, so ^ and \b still see what
// comes before. For a* on "baa" it reports an empty match at 0, then 1 to 3; the empty match at 3
// touches the previous end and is dropped.
template <class F>
void regex_find_all(const RE2& re, std::string_view text, F&& on_match) {
  re2::StringPiece subject(text.data(), text.size());
  size_t pos = 0;
  bool have_last = false;
  size_t last_end = 0;
  while (pos <= text.size()) {
    re2::StringPiece m;
    if (!re.Match(subject, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t s = static_cast<size_t>(m.data() - text.data());
    size_t e = s + m.size();
    if (s == e) {
      if (!(have_last && s == last_end)) on_match(s, e);
      have_last = true;
      last_end = e;
      if (e >= text.size()) break;
      // Without this step an empty match would repeat forever; moving by a whole character keeps
      // the start out of the middle of a UTF-8 sequence.
      pos = next_boundary(text, e + 1);
    } else {
      on_match(s, e);
      have_last = true;
      last_end = e;
      pos = e;
    }
  }
}

}  // namespace

// Any unknown mode, the empty one included, means a substring search.
SearchMode search_mode_of(std::string_view mode) {
  if (mode == "regex") return SearchMode::Regex;
  if (mode == "whole-word") return SearchMode::WholeWord;
  return SearchMode::Substring;
}

struct ByteMatcher::Compiled {
  std::unique_ptr<RE2> re;
};

ByteMatcher::ByteMatcher(std::string_view query, std::string_view lower_query, std::string_view mode)
    : mode_(search_mode_of(mode)), lower_query_(lower_query) {
  if (mode_ == SearchMode::Regex) {
    // The matcher owns this object and its destructor deletes it. It is made only when the pattern
    // compiles.
    if (auto re = compile(query)) re_ = new Compiled{std::move(re)};
  }
}

ByteMatcher::~ByteMatcher() { delete re_; }

std::vector<ByteMatch> find_byte_matches(std::string_view text, std::string_view lower_text, std::string_view query,
                                         std::string_view lower_query, std::string_view mode) {
  return ByteMatcher(query, lower_query, mode).find(text, lower_text);
}

std::vector<ByteMatch> ByteMatcher::find(std::string_view text, std::string_view lower_text) const {
  std::vector<ByteMatch> out;
  const SearchMode m = mode_;
  // Offsets of this mode refer to text itself; lower_text is not looked at.
  if (m == SearchMode::Regex) {
    if (re_) regex_find_all(*re_->re, text, [&](size_t s, size_t e) { out.push_back({s, e - s}); });
    return out;
  }
  std::string_view lower_query = lower_query_;
  // An empty query would be found at every position, so it gives no hits.
  if (lower_query.empty()) return out;
  const size_t qn = lower_query.size();
  size_t p = 0;
  while (p <= lower_text.size()) {
    size_t q = lower_text.find(lower_query, p);
    if (q == std::string_view::npos) break;
    bool keep = true;
    if (m == SearchMode::WholeWord) {
      // Looking for "cat" in "concat cat", the hit at 3 has an n before it and is dropped; the one
      // at 7 is kept.
      bool left_free = q == 0 || !is_word_char(cp_before(lower_text, q));
      bool right_free = q + qn >= lower_text.size() || !is_word_char(cp_at(lower_text, q + qn));
      keep = left_free && right_free;
    }
    if (keep) out.push_back({q, qn});
    // Goes on one character after the start of the hit, not after its end, so hits may overlap:
    // "aa" in "aaa" is found at 0 and 1.
    p = next_boundary(lower_text, q + 1);
  }
  return out;
}

// Up to 40 bytes on either side, then outward to whole characters so that no sequence is cut: a
// hit at 100 of length 5 gives 60 to 145 in long ASCII text. The end is exclusive.
SnippetBounds snippet_bounds(std::string_view text, size_t start, size_t length) {
  size_t s = start < 40 ? 0 : start - 40;
  size_t from = prev_boundary(text, s);
  size_t e = std::min(text.size(), start + length + 40);
  size_t to = next_boundary(text, e);
  return {from, to};
}

// Lower-casing can change a character's byte length. If a two-byte capital lowers to three bytes
// and an "a" follows, the hit at 3 of length 1 maps back to 2 of length 1.
ByteMatch map_lower_to_original(std::string_view text, std::string_view lower_text, ByteMatch m) {
  if (text.size() == lower_text.size()) {
    // Same length overall: the offsets agree unless some character grew and
    // another shrank, which a walk over the ASCII prefix rules out cheaply.
    bool ascii = true;
    for (unsigned char c : text.substr(0, std::min(text.size(), m.start + m.length)))
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    if (ascii) return m;
  }
  // Walk the text as read, adding each character's lower-cased length; the
  // whole-text lower-casing differs from per-character lowering only by the
  // final sigma, which keeps the length.
  const size_t lo_start = m.start, lo_end = m.start + m.length;
  // i counts bytes of the text as read, lo the bytes of its lowered form up to the same character.
  size_t i = 0, lo = 0;
  size_t o_start = text.size(), o_end = text.size();
  bool start_set = false;
  while (i < text.size()) {
    size_t next = next_boundary(text, i + 1);
    std::string_view ch = text.substr(i, next - i);
    size_t ll = static_cast<unsigned char>(ch[0]) < 0x80 ? 1 : to_lower_full(ch).size();
    // A hit that begins or ends inside a character's lowered form takes in the whole original
    // character.
    if (!start_set && lo_start < lo + ll) {
      o_start = i;
      start_set = true;
    }
    if (m.length == 0 && start_set) {
      o_end = o_start;
      break;
    }
    if (lo_end <= lo + ll && start_set) {
      o_end = next;
      break;
    }
    lo += ll;
    i = next;
  }
  if (!start_set) o_start = o_end = text.size();
  return {o_start, o_end - o_start};
}

// Hits are character numbers and do not overlap. Outside regex mode lower_chars must be as long as
// chars, because one index serves both.
std::vector<CharHit> find_char_hits(const std::u32string& chars, const std::u32string& lower_chars,
                                    std::string_view query, const std::u32string& lower_query, SearchMode mode) {
  std::vector<CharHit> out;
  const size_t total = chars.size();
  if (mode == SearchMode::Regex) {
    std::string text;
    text.reserve(total);
    // Leads from each byte of the encoded text back to its character. An "é" followed by "a" gives
    // 0, 0, 1 and the closing 2, so a match on bytes 2 to 3 is character 1, count 1.
    std::vector<size_t> char_of_byte;
    char_of_byte.reserve(total + 1);
    for (size_t k = 0; k < total; ++k) {
      size_t before = text.size();
      append_utf8(text, chars[k]);
      char_of_byte.insert(char_of_byte.end(), text.size() - before, k);
    }
    // A match may end at the end of the text, one past the last byte, and needs an entry there.
    char_of_byte.push_back(total);
    auto re = compile(query);
    if (!re) return out;
    regex_find_all(*re, text, [&](size_t s, size_t e) {
      size_t first = char_of_byte[s];
      size_t count = (e == s) ? 0 : char_of_byte[e] - first;
      out.push_back({first, count});
    });
    return out;
  }
  const size_t n = lower_query.size();
  if (n == 0 || n > total) return out;
  size_t i = 0;
  while (i + n <= total) {
    if (std::equal(lower_query.begin(), lower_query.end(), lower_chars.begin() + i)) {
      bool keep = true;
      if (mode == SearchMode::WholeWord) {
        bool left_free = i == 0 || !is_word_char(chars[i - 1]);
        bool right_free = i + n == total || !is_word_char(chars[i + n]);
        keep = left_free && right_free;
      }
      if (keep) {
        out.push_back({i, n});
        // Past the whole hit, so "aa" in "aaaa" is found at 0 and 2.
        i += n;
        continue;
      }
      // A rejected window hides nothing: the scan goes on at the next
      // character, so every whole-word hit is found.
    }
    ++i;
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::text
