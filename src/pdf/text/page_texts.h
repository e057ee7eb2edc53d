// Whole-document page texts read by the engine helpers: every helper reads
// an equal share of the pages of one open document, the shares are merged in
// page order and kept in the pool's page-text cache while the file stays the
// same (plain texts only). Search and the text exports read their pages here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/engine_pool/page_text_cache.h"

namespace kavro_desktop_lib::pdf::text {

// How a page's text is read: as search reads it, or for a CSV export with a
// tab at each column gap of a line.
enum class Reading { Plain, ColumnTabs };

// The page's text (the text inside the page's text rectangle), or nothing
// when the page or its text cannot be loaded.
std::optional<std::string> page_text(const kavro_pdf_engine::bindings::Pdfium& api,
                                     const kavro_pdf_engine::Document& doc, int index,
                                     Reading reading = Reading::Plain);

// Helpers that read a whole document's texts at once (the text exports).
// Each opens the whole document itself, and eight at once on eight cores
// slow one another down: four read a long document for a sixth less CPU
// than eight, in little more time.
inline constexpr unsigned kWholeReadHelpers = 4;

// Every page's text of the validated path `path`, from the cache or read
// now, on at most kWholeReadHelpers helpers; nullopt when no pool is installed. A failure is the reply to answer
// as it is (the in-process path's error for a document that cannot be
// opened, the helper error otherwise).
std::optional<kavro_pdf_engine::Expected<std::shared_ptr<const engine_pool::PageTexts>, commands::Reply>>
page_texts_in_helpers(const std::string& path, Reading reading = Reading::Plain);

// Takes page `index`'s text (nothing for a page without one); false once it
// has enough.
using TakePage = std::function<bool(uint32_t index, const std::optional<std::string>& text)>;

// The page texts of the validated path `path` handed to `take`, one call at
// a time, from the cache in page order or read now in short runs of pages,
// in the order the runs complete: the first runs by two helpers, the rest by
// every helper. Once `take` has enough, no further run is started; the runs
// under way still hand over their pages, so the pages taken are always every
// page before some page. Answers whether
// every page was taken (a document read whole is kept in the cache); nullopt
// when no pool is installed; a failure is the reply to answer as it is.
std::optional<kavro_pdf_engine::Expected<bool, commands::Reply>> page_texts_in_order(const std::string& path,
                                                                                     const TakePage& take);

}  // namespace kavro_desktop_lib::pdf::text
