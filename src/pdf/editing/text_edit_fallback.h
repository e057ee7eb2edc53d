// The text-edit fallback: the edits PDFium's text-object editing did not
// serve are applied to the page's content stream with qpdf. The old glyphs
// under each edit's box are cut out (text_removal.h, baseline test), the old
// content is wrapped in q ... Q, and each edit adds an optional cover box and
// its new text. Where a run was cut, the new text takes its place: the same
// origin, font and size (smaller only when the page fitted it smaller), each
// character the font has no glyph for (font_coverage.h) set in the same
// standard face when the font is a standard one (else a Helvetica of the
// same weight and slant), with WinAnsiEncoding, and characters that
// encoding cannot carry shaped in faces that have them (shaped_text.h);
// elsewhere the text is set line by line from the box's top left in
// Helvetica. Added fonts join the page's resources only when used
// (KavroEditF1 and KavroEditU1, or the next free names). The
// file is then rewritten whole through a temporary file and a rename; a
// signed file that can be appended to gets the change as a revision of its
// own instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/pdf/editing/text_edit.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::text {

// `path` is canonical and already checked for writing. `covers[i]` belongs
// to `edits[i]` (missing entries: no cover). No edits, or a page index
// beyond the document: nothing is read or written.
Status apply_text_edits_lopdf_fallback(const std::string& path, uint32_t page_index,
                                       const std::vector<TextEditPayload>& edits, const std::vector<CoverColor>& covers);

}  // namespace kavro_desktop_lib::pdf::text
