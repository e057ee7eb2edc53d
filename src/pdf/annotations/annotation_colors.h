// The colour texts of annotations and watermarks ("#rrggbb"). Each reader
// has its own answer for short or unreadable texts, which callers rely on.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kavro_desktop_lib::pdf::annotations {

using Rgb = std::array<float, 3>;  // 0..1 each

// Stroke/text colour: a missing or unreadable pair reads 0, the other
// components are kept ("#f00" -> 240/255, 0, 0).
Rgb stroke_color(std::string_view text);
// Fill colour: none for absent, empty or "none"; an unreadable pair drops the
// whole fill, a missing pair reads 0.
std::optional<Rgb> fill_color(const std::optional<std::string>& text);
// Watermark colour: a missing pair reads 0x88, an unreadable one 0x80.
Rgb watermark_color(std::string_view text);

}  // namespace kavro_desktop_lib::pdf::annotations
