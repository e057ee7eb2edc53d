/*
 * Reads version texts into numbers and pre-release identifiers and puts two such versions in
 * order. Parsing cuts from the outside in: a leading "v", then the build part after "+", then the
 * pre-release part after the first "-", and what is left must be exactly three numbers.
 */
#include "src/update/version.h"

#include <charconv>

namespace kavro_desktop_lib::update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A value too large for the type fails in from_chars instead of wrapping round. "0" passes; "01"
// and "" do not.
std::optional<unsigned long long> number(std::string_view s) {
  // No leading zeros, as semantic versions require.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // An empty piece is kept, so "1..2" gives "1", "", "2" and the callers can refuse it.
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty: the grammar of
// pre-release and build parts alike.
bool identifiers(std::string_view s) {
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    for (char ch : id)
      if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-'))
        return false;
  }
  return true;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata does not order versions, but it is checked: the version
  // text names the installed folder.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Without a "-" the search answers npos and the core is the whole text.
  std::string_view core = text.substr(0, text.find('-'));
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  // The core is shorter only when a "-" was found, so "1.2.0-" comes here with an empty
  // pre-release part and is refused.
  if (core.size() < text.size()) {
    std::string_view pre = text.substr(core.size() + 1);
    if (!identifiers(pre)) return std::nullopt;
    for (auto id : split(pre, '.')) v.pre.emplace_back(id);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  auto three = [](unsigned long long x, unsigned long long y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // A release sorts after its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Digits are compared as text, the shorter first, so long identifiers cannot overflow: "9"
      // comes before "10".
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers sort first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal the shorter list sorts first: "1.0.0-beta" before
  // "1.0.0-beta.1".
  return three(a.pre.size(), b.pre.size());
}

}  // namespace kavro_desktop_lib::update
