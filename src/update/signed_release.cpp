/*
 * Reads the package name and version out of a trusted comment and holds them against the
 * manifest's offer and the installed version. No signature is checked here, so the comment must
 * already have passed verify. Both fields must be present and match as text before the version is
 * parsed and compared.
 */
#include "src/update/signed_release.h"

namespace kavro_desktop_lib::update {

SignedRelease parse_trusted_comment(std::string_view comment) {
  SignedRelease r;
  size_t pos = 0;
  while (pos < comment.size()) {
    size_t end = comment.find_first_of(" \t", pos);
    std::string_view field = comment.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Two separators in a row give an empty field, which matches neither key.
    pos = end == std::string_view::npos ? comment.size() : end + 1;
    auto take = [&](std::string_view key, std::optional<std::string>& into) {
      // A field given twice is ambiguous: the comment then names nothing.
      if (field.substr(0, key.size()) != key) return;
      // "file:a file:b" leaves an empty text, which check_signed_release refuses like an absent
      // field; a third `file:` keeps it empty.
      into = into ? std::string() : std::string(field.substr(key.size()));
    };
    take("file:", r.file);
    take("version:", r.version);
  }
  return r;
}

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string check_signed_release(std::string_view trusted_comment, const Manifest& offered, const Version& running,
                                 std::string_view running_text) {
  SignedRelease signed_as = parse_trusted_comment(trusted_comment);
  if (!signed_as.version || signed_as.version->empty()) return "la firma non indica la versione";
  if (!signed_as.file || signed_as.file->empty()) return "la firma non indica il file";
  if (*signed_as.version != offered.version_text)
    return "la versione firmata " + *signed_as.version + " non è la versione offerta " + offered.version_text;
  std::string downloaded = package_file_name(offered.url);
  if (*signed_as.file != downloaded)
    return "il file firmato " + *signed_as.file + " non è il file scaricato " + downloaded;
  auto version = Version::parse(*signed_as.version);
  if (!version) return "la versione firmata " + *signed_as.version + " non è una versione valida";
  // An equal version is refused as well, so the same release is not installed over itself.
  if (compare(*version, running) <= 0)
    return "la versione firmata " + *signed_as.version + " non è più recente della versione in uso " +
           std::string(running_text);
  return "";
}

}  // namespace kavro_desktop_lib::update
