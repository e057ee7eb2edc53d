// In-place text editing of one page (apply_text_edits). Each edit names a
// box (a line, or a run of one font and size, as get_text_blocks gives it),
// its old text and the new text. PDFium's text-object editing serves the
// edits that designate exactly one text object with the same text in a font
// it can re-encode (the object keeps its font, size, colour and position):
// a font that is not embedded, since PDFium names a subset without its tag.
// Every other edit goes, after PDFium has saved the file, to the
// content-stream fallback (text_edit_fallback.h), which cuts the old glyphs
// out and sets the new text in their place and font, the letters that font
// lacks in a standard face of its look, over a cover box coloured like the scanned background
// where the box lies on an image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/handles.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::text {

// One edit as the page sends it: the block's box in display points
// (page_geometry.h), as get_text_blocks answered it.
struct TextEditPayload {
  float x = 0, y = 0, width = 0, height = 0;
  std::string original_text;
  std::string new_text;
  float font_size = 0;  // for the fallback's new text
  std::string color;    // "#rrggbb", for the fallback's new text
};

// The record reader of `edits` (a list; each an object with the eight keys,
// or an array of the eight values); throws decode::DecodeError.
std::vector<TextEditPayload> read_text_edit_payload_list(const nlohmann::json& v);

// A cover colour (red, green, blue, 0..1) for an edit lying on a scanned
// image, or nothing.
using CoverColor = std::optional<std::array<float, 3>>;

// Whitespace runs made single spaces, ends trimmed; everything else kept.
std::string normalized_edit_text_for_match(const std::string& text);

// Fonts PDFium cannot re-encode for new text: subsets (a '+' in the name)
// and names holding symbol, dingbats, wingdings, cidfont or identity (in any
// letter case).
bool is_problematic_edit_font(const std::string& font_name);

// For each edit whose centre lies on an image of the page: the background
// colour sampled around its box from a rendering of the page (never larger
// than a fixed pixel budget). Call with the PDFium lock held.
std::vector<CoverColor> detect_scanned_covers(const kavro_pdf_engine::Document& doc, uint32_t page_index,
                                              const std::vector<TextEditPayload>& edits);

// Replaces the document at `path` (canonical) with `bytes`, an edit of page
// `page_index` of its `pages`: a temporary file beside it with the same
// permissions, checked to hold those pages, fsync, rename. A failed rename is
// "Impossibile sovrascrivere il file: ..."; the document then stays intact.
Status replace_document(const std::string& path, std::string_view bytes, uint32_t page_index, uint64_t pages);

// The command's body: checks `path` for writing, edits page `page_index` and
// replaces the file. An empty list changes nothing. With
// `check_characters`, new text with characters no face on this machine
// draws is refused before anything is written (shaped_text::check_characters).
Status apply_text_edits(const std::string& path, uint32_t page_index, std::vector<TextEditPayload> edits,
                        bool check_characters = false);

}  // namespace kavro_desktop_lib::pdf::text
