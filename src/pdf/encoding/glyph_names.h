// Glyph names as simple fonts' /Differences give them, read as the
// characters they stand for: the Adobe Glyph List's names of the Latin
// characters WinAnsiEncoding carries (and the common ligatures and the
// minus that typesetters add), then "uniXXXX" and "uXXXX[XX]". A suffix
// after a dot (".sc", ".alt") is dropped.
#pragma once

#include <optional>
#include <string_view>

namespace kavro_desktop_lib::pdf::text {

std::optional<char32_t> glyph_name_unicode(std::string_view name);

}  // namespace kavro_desktop_lib::pdf::text
