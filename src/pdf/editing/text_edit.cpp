#include "src/pdf/editing/text_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <climits>
#include <set>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <cmath>

#include "engine/render.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/editing/text_edit_fallback.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"
#include "src/util/json_decode.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

using kavro_pdf_engine::bindings::PdfiumGuard;
using detail::Pdfium;
namespace papi = kavro_pdf_engine::pdfium_api;
using nlohmann::json;
namespace d = decode;

// The background sampling needs a handful of pixels: 2 pixels per point as
// long as the page stays within this budget, fewer beyond it.
constexpr double kCoverMaxSide = 4000;
constexpr double kCoverMaxPixels = 8'000'000;

TextEditPayload read_text_edit_payload(const json& v) {
  const d::RecordFields f(v, "TextEditPayload",
                          {"x", "y", "width", "height", "original_text", "new_text", "font_size", "color"});
  TextEditPayload e;
  e.x = d::as_f32(f.required(0));
  e.y = d::as_f32(f.required(1));
  e.width = d::as_f32(f.required(2));
  e.height = d::as_f32(f.required(3));
  e.original_text = d::as_string(f.required(4));
  e.new_text = d::as_string(f.required(5));
  e.font_size = d::as_f32(f.required(6));
  e.color = d::as_string(f.required(7));
  return e;
}

struct Bounds {
  float left, bottom, right, top;
};

// Pixel of a page point in a bitmap rendered with FPDF_RenderPageBitmap at
// (0, 0, bw, bh) without extra rotation: PDFium's own page-to-device mapping,
// so rotated pages and boxes away from the origin sample the right place.
bool pixel_of(const Pdfium& api, papi::FPDF_PAGE page, int bw, int bh, double px, double py, int& col, int& row) {
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  return api.FPDF_PageToDevice(page, 0, 0, bw, bh, 0, px, py, &col, &row) != 0;
}

// True when the text object, read through a fresh text page, holds `text`
// (compared as the edit's old text is).
bool reads_back_as(const Pdfium& api, const kavro_pdf_engine::Page& page, papi::FPDF_PAGEOBJECT obj,
                   const std::string& text) {
  auto tp = kavro_pdf_engine::TextPage::load(page);
  if (!tp) return true;  // nothing to check against: keep PDFium's edit
  auto back = detail::text_object_text(api, obj, tp->get());
  return normalized_edit_text_for_match(back.value_or("")) == normalized_edit_text_for_match(text);
}

// Base names of the page's simple fonts that are not embedded and read
// their codes through an encoding of their own (/Differences) or a
// /ToUnicode: PDFium sets new text in such a font with codes of its own
// choosing (a typesetter's space becomes a code that draws nothing), while
// the fallback reads the font's encoding.
std::set<std::string> custom_encoded_fonts(const std::string& path, uint32_t page_index) {
  std::set<std::string> names;
  auto pdf = document::load_qpdf(path);
  if (!pdf.ok()) return names;
  try {
    auto pages = QPDFPageDocumentHelper(**pdf).getAllPages();
    if (page_index >= pages.size()) return names;
    auto res = annotations::effective_resources(pages[page_index].getObjectHandle());
    auto fonts = res.isDictionary() ? res.getKey("/Font") : QPDFObjectHandle::newNull();
    if (!fonts.isDictionary()) return names;
    for (auto& [key, f] : fonts.ditems()) {
      if (!f.isDictionary() || !f.getKey("/BaseFont").isName()) continue;
      auto enc = f.getKey("/Encoding");
      if ((enc.isDictionary() && enc.hasKey("/Differences")) || f.hasKey("/ToUnicode"))
        names.insert(f.getKey("/BaseFont").getName().substr(1));
    }
  } catch (const std::exception&) {
  }
  return names;
}

}  // namespace

Status replace_document(const std::string& path, std::string_view bytes, uint32_t page_index, uint64_t pages) {
  auto out = fs_util::AtomicFile::create(path);
  if (!out.ok()) return KavroError::pdf(out.error().message());
  // The edited file keeps the permissions of the one it replaces.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(out->fd(), st.st_mode & 07777);
  if (auto w = out->write(bytes); !w.ok()) return KavroError::pdf(w.error().message());
  // The edit changes one page: the document keeps its page count.
  if (auto c = out->commit(true, output_check::verifier({path, pages, {page_index}, {}})); !c.ok())
    return KavroError::pdf("Impossibile sovrascrivere il file: " + c.error().message());
  return ok_status();
}

std::vector<TextEditPayload> read_text_edit_payload_list(const json& v) {
  return d::list_of(v, read_text_edit_payload);
}

KAVRO_RECORD_READER(TextEditPayloadList, [](const json& v) -> std::any { return read_text_edit_payload_list(v); });

std::string normalized_edit_text_for_match(const std::string& text) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : utf8_to_u32(text)) {
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += U' ';
    pending_space = false;
    out += c;
  }
  return u32_to_utf8(out);
}

bool is_problematic_edit_font(const std::string& font_name) {
  std::string lower = to_lower_full(font_name);
  if (lower.find('+') != std::string::npos) return true;
  for (const char* bad : {"symbol", "dingbats", "wingdings", "cidfont", "identity"})
    if (lower.find(bad) != std::string::npos) return true;
  return false;
}

std::vector<CoverColor> detect_scanned_covers(const kavro_pdf_engine::Document& doc, uint32_t page_index,
                                              const std::vector<TextEditPayload>& edits) {
  std::vector<CoverColor> covers(edits.size());
  const Pdfium& api = doc.api();
  PdfiumGuard guard;
  auto page = doc.load_page(page_index > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(page_index));
  if (!page) return covers;
  papi::FPDF_PAGE p = page->get();
  const float H = api.FPDF_GetPageHeightF(p);

  std::vector<detail::Box> images;
  const int n = api.FPDFPage_CountObjects(p);
  for (int i = 0; i < n; ++i) {
    papi::FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(p, i);
    if (!obj || api.FPDFPageObj_GetType(obj) != papi::FPDF_PAGEOBJ_IMAGE) continue;
    if (auto b = detail::object_box(api, obj)) images.push_back(*b);
  }
  if (images.empty()) return covers;

  std::vector<size_t> selected;
  for (size_t e = 0; e < edits.size(); ++e) {
    const auto& ed = edits[e];
    float cx = ed.x + ed.width / 2, cy = ed.y + ed.height / 2;
    for (const auto& b : images) {
      if (b.left <= cx && cx <= b.right && b.bottom <= cy && cy <= b.top) {
        selected.push_back(e);
        break;
      }
    }
  }
  if (selected.empty()) return covers;

  const float W = api.FPDF_GetPageWidthF(p);
  double scale = 2.0;
  if (W > 0 && H > 0) {
    scale = std::min({scale, kCoverMaxSide / W, kCoverMaxSide / H, std::sqrt(kCoverMaxPixels / (double(W) * H))});
  }
  auto dim = [&](float points) {
    double v = std::floor(points * scale);
    return static_cast<int>(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, kCoverMaxSide));
  };
  const int bw = dim(W), bh = dim(H);
  auto image = kavro_pdf_engine::render::render_rgba(doc, page.value(), static_cast<uint32_t>(bw), static_cast<uint32_t>(bh));
  if (!image.ok()) {
    for (size_t e : selected) covers[e] = std::array<float, 3>{1, 1, 1};
    return covers;
  }
  const uint8_t* px = image->pixels.get();
  const size_t stride = static_cast<size_t>(bw) * 4;

  for (size_t e : selected) {
    const auto& ed = edits[e];
    const float x = ed.x, y = ed.y, w = ed.width, h = ed.height;
    const float pad = std::fmax(0.4f * h, 2.0f);
    const double points[10][2] = {
        {x + 0.15 * w, y + h + pad}, {x + 0.15 * w, y - pad}, {x + 0.5 * w, y + h + pad}, {x + 0.5 * w, y - pad},
        {x + 0.85 * w, y + h + pad}, {x + 0.85 * w, y - pad}, {x - 1.5, y - 1.5},         {x + w + 1.5, y - 1.5},
        {x - 1.5, y + h + 1.5},      {x + w + 1.5, y + h + 1.5}};
    std::vector<std::array<int, 3>> samples;
    for (const auto& pt : points) {
      int col, row;
      if (!pixel_of(api, p, bw, bh, pt[0], pt[1], col, row)) continue;
      if (col < 0 || row < 0 || col >= bw || row >= bh) continue;
      const uint8_t* q = px + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * 4;
      samples.push_back({q[0], q[1], q[2]});  // RGBA
    }
    if (samples.empty()) {
      covers[e] = std::array<float, 3>{1, 1, 1};
      continue;
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a[0] + a[1] + a[2] > b[0] + b[1] + b[2]; });
    const size_t k = (samples.size() * 6 + 9) / 10;  // ceil(0.6 n)
    std::array<float, 3> c{};
    for (int ch = 0; ch < 3; ++ch) {
      unsigned sum = 0;
      for (size_t i = 0; i < k; ++i) sum += static_cast<unsigned>(samples[i][ch]);
      c[ch] = static_cast<float>(sum / k) / 255.0f;
    }
    covers[e] = c;
  }
  return covers;
}

Status apply_text_edits(const std::string& path, uint32_t page_index, std::vector<TextEditPayload> edits,
                        bool check_characters) {
  // Edited in place: the file is read as well as written.
  KAVRO_TRY(std::string read_checked, path_guard::validate_read_path(path));
  KAVRO_TRY(std::string P, path_guard::validate_write_path(read_checked));
  if (edits.empty()) return ok_status();
  if (check_characters) {
    // Whichever path serves an edit, a character no face here has can only
    // come out as a missing glyph.
    std::vector<shaped_text::NewText> texts;
    for (const TextEditPayload& e : edits)
      if (!winansi_carries(e.new_text)) texts.push_back({"Helvetica", e.new_text});
    if (!texts.empty()) KAVRO_CHECK(shaped_text::check_characters(texts));
  }
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return detail::pdfium_unavailable();

  std::vector<TextEditPayload> fallback;
  std::vector<CoverColor> fallback_covers;
  auto to_fallback = [&](const TextEditPayload& e, CoverColor c) {
    fallback.push_back(e);
    fallback_covers.push_back(c);
  };

  // A signed file gets the edit as a revision of its own, so its signatures
  // still verify; one that cannot be appended to is written whole, without
  // signature values that would no longer match.
  incremental::SignedInput input;
  std::string signed_bytes;  // only a revision needs the file's bytes
  {
    auto original = fs_util::read_file(P);
    if (!original.ok()) return KavroError::pdf(original.error().message());
    input = incremental::signed_input(original.value());
    if (input.appends()) signed_bytes = std::move(original).value();
  }
  // A catalog without a page tree is refused as open_pdf refuses it.
  KAVRO_CHECK(output_check::require_page_tree(P));
  const std::set<std::string> own_encodings = custom_encoded_fonts(P, page_index);
  std::string saved;
  uint64_t pages = 0;
  {
    PdfiumGuard guard;
    auto doc = kavro_pdf_engine::Document::open_file(*api, P);
    if (!doc) return detail::pdf_error(doc.error());
    pages = static_cast<uint64_t>(std::max(doc->page_count(), 0));
    auto page = doc->load_page(page_index > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(page_index));
    if (!page) return detail::pdf_error(page.error());
    papi::FPDF_PAGE p = page->get();
    // The page sends the boxes get_text_blocks gave it, in display points;
    // everything below (and the fallback) works in user space.
    const page_geometry::PageFrame frame = detail::page_frame(*api, p);
    for (TextEditPayload& e : edits) {
      const detail::Box u = detail::to_user(frame, detail::Box{e.x, e.y, e.x + e.width, e.y + e.height});
      e.x = u.left;
      e.y = u.bottom;
      e.width = u.right - u.left;
      e.height = u.top - u.bottom;
    }
    auto covers = detect_scanned_covers(doc.value(), page_index, edits);
    auto tp = kavro_pdf_engine::TextPage::load(page.value());

    for (size_t i = 0; i < edits.size(); ++i) {
      const TextEditPayload& e = edits[i];
      if (covers[i]) {
        to_fallback(e, covers[i]);
        continue;
      }
      const float bl = e.x - 3, br = e.x + e.width + 3, bb = e.y - 3, bt = e.y + e.height + 3;
      const float cx = e.x + e.width / 2, cy = e.y + e.height / 2;
      std::vector<int> candidates;
      int nearest = -1;
      float nearest_d = 0;
      const int n = api->FPDFPage_CountObjects(p);
      for (int k = 0; k < n; ++k) {
        papi::FPDF_PAGEOBJECT obj = api->FPDFPage_GetObject(p, k);
        if (!obj || api->FPDFPageObj_GetType(obj) != papi::FPDF_PAGEOBJ_TEXT) continue;
        auto b = detail::object_box(*api, obj);
        if (!b) continue;
        if (b->left <= br && b->right >= bl && b->bottom <= bt && b->top >= bb) candidates.push_back(k);
        float dx = (b->left + b->right) / 2 - cx, dy = (b->bottom + b->top) / 2 - cy;
        float dist = std::sqrt(dx * dx + dy * dy);
        if (nearest < 0 || dist < nearest_d) {
          nearest = k;
          nearest_d = dist;
        }
      }
      const std::string wanted = normalized_edit_text_for_match(e.original_text);
      bool touching = !candidates.empty();
      if (!touching) {
        if (nearest < 0) {
          // No text object at all: the fallback draws the new text rather
          // than the edit being lost.
          to_fallback(e, std::nullopt);
          continue;
        }
        candidates.push_back(nearest);
      }
      if (candidates.size() >= 2) {
        to_fallback(e, std::nullopt);
        continue;
      }
      papi::FPDF_PAGEOBJECT obj = api->FPDFPage_GetObject(p, candidates[0]);
      if (!obj || api->FPDFPageObj_GetType(obj) != papi::FPDF_PAGEOBJ_TEXT) {
        to_fallback(e, std::nullopt);
        continue;
      }
      auto current = tp ? detail::text_object_text(*api, obj, tp->get()) : std::nullopt;
      const std::string have = normalized_edit_text_for_match(current.value_or(""));
      // An empty old text matches nothing: it would let the edit rewrite
      // whatever text object happens to be nearest.
      if (wanted.empty() || have != wanted) {
        to_fallback(e, std::nullopt);
        continue;
      }
      obj = api->FPDFPage_GetObject(p, candidates[0]);
      if (!obj) return KavroError::pdf("Impossibile leggere l'oggetto " + std::to_string(candidates[0]) + " della pagina: " +
                                       kavro_pdf_engine::bindings::last_error_text(*api));
      // The font belongs to the text object; it is read, never closed.
      const std::string font = detail::text_object_font_name(*api, obj);
      // PDFium names a subset without its ABCDEF+ tag, and would set a
      // character the subset lacks as a missing glyph: an embedded font goes
      // to the fallback, which keeps it for the characters it holds.
      papi::FPDF_FONT handle = api->FPDFTextObj_GetFont(obj);
      // PDFium sets text in the order typed; right-to-left words are drawn
      // in visual order by the fallback alone.
      if (is_problematic_edit_font(font) || (handle && api->FPDFFont_GetIsEmbedded(handle) == 1) ||
          own_encodings.count(font) || shaped_text::has_right_to_left(e.new_text)) {
        to_fallback(e, std::nullopt);
        continue;
      }
      std::u16string wide = kavro_pdf_engine::utf8_to_utf16(e.new_text);
      if (!api->FPDFText_SetText(obj, reinterpret_cast<papi::FPDF_WIDESTRING>(wide.c_str()))) {
        logging::warn("kavro::text", "PDFium set_text failed, using fallback font={} error={}", font,
                      kavro_pdf_engine::bindings::last_error_text(*api));
        to_fallback(e, std::nullopt);
        continue;
      }
      // A character the font's encoding lacks, a line break included, is
      // written as some other code ("ÿ" in a WinAnsi font): read the object
      // back and, when it does not say what was asked for, give it its old
      // text again and let the fallback draw the edit.
      if (!reads_back_as(*api, page.value(), obj, e.new_text)) {
        std::u16string old = kavro_pdf_engine::utf8_to_utf16(*current);
        api->FPDFText_SetText(obj, reinterpret_cast<papi::FPDF_WIDESTRING>(old.c_str()));
        logging::warn("kavro::text", "font cannot show the new text, using fallback font={}", font);
        to_fallback(e, std::nullopt);
      }
    }

    if (!api->FPDFPage_GenerateContent(p))
      return KavroError::pdf("Impossibile rigenerare il contenuto della pagina: " +
                             kavro_pdf_engine::bindings::last_error_text(*api));
    auto bytes = doc->save_copy(0, kavro_pdf_engine::Document::Version::Keep);
    if (!bytes) return detail::pdf_error(bytes.error());
    KAVRO_TRY(saved, document::mend_document_info(std::move(bytes).value(), document::document_info_texts(doc.value())));
    // The text page, page and document close here, releasing P.
  }
  // PDFium's copy keeps every object's number: what it changed goes in as a
  // revision of its own (PDFium's own incremental save breaks files with a
  // cross-reference stream).
  std::optional<std::string> appended;
  if (input.appends()) {
    KAVRO_TRY(appended, incremental::append_rewritten(std::move(signed_bytes), saved, P));
  }
  if (appended) {
    saved = std::move(*appended);
  } else if (input.is_signed) {
    // Written whole, a signed file keeps no signature value.
    KAVRO_TRY(saved, signature_values::drop_from(std::move(saved)));
  }

  KAVRO_CHECK(replace_document(P, saved, page_index, pages));

  if (!fallback.empty()) KAVRO_CHECK(apply_text_edits_lopdf_fallback(P, page_index, fallback, fallback_covers));
  return ok_status();
}

namespace {

KAVRO_COMMAND(apply_text_edits, [](const commands::Args& a, const commands::Supplied&) -> Result<json> {
  KAVRO_CHECK(apply_text_edits(a.text("path"), a.u32("pageIndex"), a.record<std::vector<TextEditPayload>>("edits"),
                               a.opt_bool("checkCharacters").value_or(false)));
  return json(nullptr);
});
KAVRO_HELPER_WRITER(apply_text_edits);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::text
