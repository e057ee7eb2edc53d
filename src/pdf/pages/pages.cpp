#include "src/pdf/pages/pages.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine/error.h"
#include "engine/handles.h"
#include "engine/manipulate.h"
#include "engine/merge.h"
#include "src/command_surface.h"
#include "src/engine_pool/document_cache.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/pdf/pages/copied_form.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/pages/merge.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/document/page_references.h"
#include "src/pdf/document/signature_values.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::pages {

namespace engine = kavro_pdf_engine;
using nlohmann::json;

namespace {

// --- Range grammar ------------------------------------------------------------

// Decodes one UTF-8 code point at `i` (advancing it); U+FFFD on bad bytes.
uint32_t next_code_point(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

// The White_Space property of Unicode.
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(const std::string& s) {
  // Code point boundaries, so trailing multi-byte spaces are found too.
  std::vector<std::pair<size_t, uint32_t>> cps;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    cps.emplace_back(at, next_code_point(s, i));
  }
  size_t first = 0, last = cps.size();
  while (first < last && is_unicode_space(cps[first].second)) ++first;
  while (last > first && is_unicode_space(cps[last - 1].second)) --last;
  if (first == last) return {};
  size_t begin = cps[first].first;
  size_t end = last < cps.size() ? cps[last].first : s.size();
  return s.substr(begin, end - begin);
}

// An optional single "+" and ASCII digits, within 32 bits.
std::optional<uint32_t> page_number(const std::string& t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '+') ++i;
  if (i == t.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

uint32_t index_of(uint32_t page) { return page == 0 ? 0 : page - 1; }

std::vector<std::vector<uint32_t>> one_group_per_page(uint32_t count) {
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < count; ++i) groups.push_back({i});
  return groups;
}

// --- Shared steps ---------------------------------------------------------------

Result<std::pair<std::string, std::string>> check_paths(const std::string& path, const std::string& output) {
  KAVRO_TRY(std::string in, path_guard::validate_read_path(path));
  KAVRO_TRY(std::string out, path_guard::validate_write_path(output));
  return std::make_pair(in, out);
}

Status check_rotation(uint16_t degrees) {
  if (degrees % 90 != 0) return KavroError::pdf(engine::PdfEngineError::invalid_rotation(degrees).display());
  return ok_status();
}

// Turns one page by `degrees` on top of the rotation it shows with.
void turn_page(QPDFObjectHandle page, uint16_t degrees) {
  if (!page.isDictionary()) return;
  long long r = page_geometry::rotation(page);
  long long turned = ((r + degrees) % 360 + 360) % 360;
  page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned));
}

std::vector<QPDFObjectHandle> page_objects(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages;
  for (auto& p : QPDFPageDocumentHelper(pdf).getAllPages()) pages.push_back(p.getObjectHandle());
  return pages;
}

// What a change to the document itself keeps of a signed input.
enum class Signed {
  Append,   // the change becomes a revision of its own: earlier signatures still verify
  Rewrite,  // the whole file is written anew (what must remove content)
};

// The pages a page edit means its output to have, from the input's count.
using MeantPages = std::function<uint64_t(uint64_t input_pages)>;
uint64_t same_pages(uint64_t n) { return n; }

// The check of an output made from `source` with `pages` pages, of which
// `drawn_on` are the ones the command was asked to change.
fs_util::Verify output_of(const std::string& source, uint64_t pages, std::vector<uint32_t> drawn_on = {}) {
  return output_check::verifier({source, pages, std::move(drawn_on), {}});
}

// Writes a signed input with a revision appended over the output.
Status write_revision(const std::pair<std::string, std::string>& paths, const char* save_prefix,
                      const incremental::Revision& revision, const fs_util::Verify& verify) {
  auto written = incremental::write_revision(revision, paths.second, fs_util::permission_limit({paths.first}), verify);
  if (!written.ok()) return KavroError::pdf(save_prefix + written.error().message());
  return ok_status();
}

// For a signed input: `edit` appended to the file as an incremental update
// and written over the output, checked to hold meant(its input's pages)
// pages; true when done so, false when the input carries no signature or
// cannot be updated so.
template <class Edit>
Result<bool> append_if_signed(const std::pair<std::string, std::string>& paths, const char* save_prefix,
                              const MeantPages& meant, const std::vector<uint32_t>& drawn_on, Edit edit) {
  uint64_t input_pages = 0;
  KAVRO_TRY(auto updated, incremental::update_if_signed(paths.first, paths.second, [&](QPDF& pdf) -> Status {
    KAVRO_TRY(input_pages, output_check::pages_of(pdf, paths.first));
    return edit(pdf);
  }));
  if (!updated) return false;
  KAVRO_CHECK(write_revision(paths, save_prefix, *updated, output_of(paths.first, meant(input_pages), drawn_on)));
  return true;
}

// How a page edit reads its input: as it lies (with qpdf's own recovery), or
// also from PDFium's full copy of a file beyond qpdf's recovery.
enum class Load { AsIs, Repairing };

// Loads the input into qpdf (from memory), lets `edit` change it and saves
// it in full over the output, once it holds meant(the input's pages) pages
// and the pages `drawn_on`. Load and save failures carry their prefixes;
// qpdf's exceptions during the edit count as load failures (qpdf reads
// objects lazily, so a damaged object surfaces there).
template <class Edit>
Result<std::string> edit_pages(const std::pair<std::string, std::string>& paths, const char* load_prefix,
                               const char* save_prefix, Signed when_signed, Load how, const MeantPages& meant,
                               const std::vector<uint32_t>& drawn_on, Edit edit) {
  if (when_signed == Signed::Append) {
    KAVRO_TRY(bool appended, append_if_signed(paths, save_prefix, meant, drawn_on, [&](QPDF& pdf) -> Status {
      auto pages = page_objects(pdf);
      return edit(pdf, pages);
    }));
    if (appended) return paths.second;
  }
  auto loaded = how == Load::Repairing ? document::load_lopdf_robust(paths.first)
                                        : document::load_qpdf_to_write(paths.first, paths.second);
  if (!loaded.ok() && document::is_no_pages(loaded.error())) return loaded.error();
  if (!loaded.ok()) return KavroError::pdf(load_prefix + loaded.error().message());
  QPDF& pdf = *loaded.value();
  uint64_t input_pages = 0;
  try {
    auto pages = page_objects(pdf);
    input_pages = pages.size();
    KAVRO_CHECK(edit(pdf, pages));
    // Written whole, a signed file keeps no signature value.
    signature_values::drop(pdf);
  } catch (std::exception& e) {
    return KavroError::pdf(load_prefix + std::string(e.what()));
  }
  auto saved = document::save_qpdf(pdf, paths.second, false, fs_util::permission_limit({paths.first}),
                                   output_of(paths.first, meant(input_pages), drawn_on));
  if (!saved.ok()) return KavroError::pdf(save_prefix + saved.error().message());
  return paths.second;
}

// Puts a blank A4 page at `at` (0..count) into the page tree by hand, beside
// its neighbour in that neighbour's own /Kids: an incremental update then
// carries only the new page and the nodes whose /Kids or /Count changed.
// Rotation and crop box are its own, never inherited from the tree.
Status insert_blank_page_object(QPDF& pdf, std::vector<QPDFObjectHandle>& pages, uint64_t at) {
  using OH = QPDFObjectHandle;
  OH box = OH::newArray({OH::newInteger(0), OH::newInteger(0), OH::newReal(document::kA4Width, 4),
                         OH::newReal(document::kA4Height, 4)});
  OH page = OH::newDictionary();
  page.replaceKey("/Type", OH::newName("/Page"));
  page.replaceKey("/MediaBox", box);
  page.replaceKey("/CropBox", box.shallowCopy());
  page.replaceKey("/Rotate", OH::newInteger(0));
  page.replaceKey("/Resources", OH::newDictionary());
  page = pdf.makeIndirectObject(page);
  OH parent;
  size_t kid_at = 0;
  if (!pages.empty()) {
    OH& neighbour = at < pages.size() ? pages[at] : pages.back();
    parent = neighbour.getKey("/Parent");
    if (!parent.isDictionary() || !parent.getKey("/Kids").isArray()) return KavroError::pdf("albero delle pagine non valido");
    OH kids = parent.getKey("/Kids");
    for (int k = 0; k < kids.getArrayNItems(); ++k)
      if (kids.getArrayItem(k).getObjGen() == neighbour.getObjGen()) kid_at = static_cast<size_t>(k) + (at < pages.size() ? 0 : 1);
  } else {
    parent = pdf.getRoot().getKey("/Pages");
    if (!parent.isDictionary()) return KavroError::pdf("albero delle pagine non valido");
    if (!parent.getKey("/Kids").isArray()) parent.replaceKey("/Kids", OH::newArray());
  }
  parent.getKey("/Kids").insertItem(static_cast<int>(kid_at), page);
  page.replaceKey("/Parent", parent);
  // Every ancestor counts one more leaf; a loop in a damaged tree ends it.
  std::set<QPDFObjGen> seen;
  for (OH node = parent; node.isDictionary() && seen.insert(node.getObjGen()).second; node = node.getKey("/Parent")) {
    long long count = node.getKey("/Count").isInteger() ? node.getKey("/Count").getIntValue() : 0;
    node.replaceKey("/Count", OH::newInteger(count + 1));
  }
  return ok_status();
}

// Whether `order` leaves out one of `count` pages.
bool leaves_a_page_out(const std::vector<uint32_t>& order, size_t count) {
  std::vector<bool> named(count, false);
  for (uint32_t i : order)
    if (i < count) named[i] = true;
  return std::find(named.begin(), named.end(), false) != named.end();
}

// A copy of `page` for a second place in the document: the same content and
// resources, annotations of its own. Form fields (signatures among them) and
// pop-ups stay with the original: a field is one in the document.
QPDFObjectHandle second_copy(QPDF& pdf, QPDFObjectHandle page) {
  using OH = QPDFObjectHandle;
  OH copy = QPDFPageObjectHelper(page).shallowCopyPage().getObjectHandle();
  OH annots = page.getKey("/Annots");
  if (!annots.isArray()) return copy;
  OH own = OH::newArray();
  for (auto& a : annots.aitems()) {
    if (!a.isDictionary()) continue;
    OH subtype = a.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Widget") || subtype.isNameAndEquals("/Popup")) continue;
    OH mine = a.shallowCopy();
    mine.removeKey("/Popup");
    mine.replaceKey("/P", copy);
    own.appendItem(pdf.makeIndirectObject(mine));
  }
  copy.replaceKey("/Annots", own);
  return copy;
}

// Puts the pages that `order` names straight under the root of the page
// tree, in that order, each carrying what it inherited. A page named again is
// a second_copy; a page left out goes as delete_page's does. The document's outline, information, form, page labels
// and encryption stay. An incremental update holds the root and the pages
// whose parent or attributes changed.
Status arrange_pages(QPDF& pdf, std::vector<QPDFObjectHandle>& pages, const std::vector<uint32_t>& order) {
  using OH = QPDFObjectHandle;
  const auto count = static_cast<uint32_t>(std::min<size_t>(pages.size(), UINT32_MAX));
  for (uint32_t i : order)
    if (i >= count) return KavroError::engine(engine::PdfEngineError::invalid_page_index(i, count));
  OH tree = pdf.getRoot().getKey("/Pages");
  if (!tree.isDictionary() || !tree.isIndirect()) return KavroError::pdf("albero delle pagine non valido");
  QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
  std::vector<bool> placed(pages.size(), false);
  OH kids = OH::newArray();
  for (uint32_t i : order) {
    OH page = pages[i];
    if (placed[i]) page = second_copy(pdf, pages[i]);
    placed[i] = true;
    if (page.getKey("/Parent").getObjGen() != tree.getObjGen()) page.replaceKey("/Parent", tree);
    kids.appendItem(page);
  }
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", OH::newInteger(static_cast<long long>(order.size())));
  for (size_t k = 0; k < pages.size(); ++k)
    if (!placed[k]) forget_page(pdf, pages[k]);
  return ok_status();
}

// PDFium takes page indexes as int.
std::optional<int> as_page_int(uint32_t index) {
  if (index > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<int>(index);
}

// A new document holding `indices` of `src` (indexes outside it are
// PDFium's error unless `skip_outside`), saved in full into memory, with
// the fields of its pages' widgets when the source `form` has fields.
Result<std::string> copy_pages_to_bytes(const engine::Document& src, const std::vector<uint32_t>& indices,
                                        bool skip_outside, copied_form::SourceForm* form) {
  engine::bindings::PdfiumGuard guard;
  const int count = src.page_count();
  auto dest = engine::Document::create_new(src.api());
  if (!dest.ok()) return KavroError::pdf(dest.error().text);
  for (uint32_t index : indices) {
    auto i = as_page_int(index);
    if (skip_outside && (!i || *i >= count)) continue;
    if (!i) return KavroError::pdf("Impossibile copiare la pagina " + std::to_string(index) +
                                   " da un documento di " + std::to_string(count) + " pagine");
    auto copied = dest->import_pages(src, {*i}, dest->page_count());
    if (!copied.ok()) return KavroError::pdf(copied.error().text);
  }
  auto bytes = dest->save_copy(0);
  if (!bytes.ok()) return KavroError::pdf(bytes.error().text);
  std::string copy = std::move(bytes).value();
  if (form) {
    KAVRO_TRY(copy, form->give_fields(std::move(copy), indices));
  }
  // Copied signature widgets keep their values; the new document is unsigned.
  return signature_values::drop_from(std::move(copy));
}

// Replaces `output` with `bytes`, made from the files `sources`: never more
// open than they are. On failure, the text naming the output and the cause.
std::optional<std::string> write_failure(const std::string& output, const std::string& bytes,
                                         const std::vector<std::string>& sources, const fs_util::Verify& verify) {
  auto written = fs_util::write_file_atomic(output, bytes, fs_util::permission_limit(sources), verify);
  if (written.ok()) return std::nullopt;
  return "impossibile scrivere " + output + ": " + written.error().message();
}

// The same as a failed engine write, for the commands that answer that way.
Status engine_write(const std::string& output, const std::string& bytes, const std::vector<std::string>& sources,
                    const fs_util::Verify& verify) {
  if (auto why = write_failure(output, bytes, sources, verify))
    return KavroError::pdf(engine::PdfEngineError::write(*why).display());
  return ok_status();
}

// `output` is made from the file at `source`.
Status write_output(const std::string& output, const std::string& bytes, const std::string& source,
                    const fs_util::Verify& verify) {
  if (auto why = write_failure(output, bytes, {source}, verify)) return KavroError::pdf(*why);
  return ok_status();
}

// The pages PDFium finds in `doc`.
uint64_t engine_pages(const engine::Document& doc) { return static_cast<uint64_t>(std::max(doc.page_count(), 0)); }

}  // namespace

// Grammar, item by item (items split at commas, each trimmed of Unicode white
// space; empty items ignored):
//   "a-b"  a range; a and b are page numbers ("+"? digits, 32-bit), an invalid
//          or empty one counting as page 1; page 0 is page 1. Ignored when its
//          start is past the end or after its end; clipped to the last page.
//   "a"    one page; ignored when invalid or past the end.
std::vector<std::vector<uint32_t>> parse_range_groups(const std::string& text, uint32_t count) {
  std::vector<std::vector<uint32_t>> groups;
  if (count == 0) return groups;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = trim_unicode(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t dash = item.find('-');
    if (dash != std::string::npos) {
      uint32_t from = index_of(page_number(trim_unicode(item.substr(0, dash))).value_or(1));
      uint32_t to = index_of(page_number(trim_unicode(item.substr(dash + 1))).value_or(1));
      if (from >= count || from > to) continue;
      std::vector<uint32_t> g;
      for (uint32_t i = from; i <= std::min(to, count - 1); ++i) g.push_back(i);
      groups.push_back(std::move(g));
    } else {
      auto page = page_number(item);
      if (!page) continue;
      uint32_t i = index_of(*page);
      if (i >= count) continue;
      groups.push_back({i});
    }
  }
  if (groups.empty()) return one_group_per_page(count);
  return groups;
}

std::string part_file_name(const std::string& stem, uint32_t k) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", k);
  return stem + "_parte" + digits + ".pdf";
}

std::string file_stem(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "document";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

namespace {

// The page groups of a split of `count` pages.
std::vector<std::vector<uint32_t>> split_groups(uint32_t count, const std::optional<std::string>& mode,
                                                std::optional<uint32_t> every_n, const std::optional<std::string>& ranges) {
  std::vector<std::vector<uint32_t>> groups;
  if (mode && *mode == "every-n") {
    uint32_t size = every_n && *every_n >= 1 ? *every_n : 1;
    for (uint32_t first = 0; first < count; first += size) {
      std::vector<uint32_t> g;
      for (uint32_t i = first; i < count && i - first < size; ++i) g.push_back(i);
      groups.push_back(std::move(g));
      if (count - first <= size) break;
    }
  } else if (mode && *mode == "ranges") {
    groups = parse_range_groups(ranges.value_or(""), count);
  } else {
    groups = one_group_per_page(count);
  }
  return groups;
}

// Takes part k's bytes (or the error making it); false ends the parts.
using TakePart = std::function<bool(size_t k, Result<std::string> bytes)>;

// Writes the parts that `make` hands over, each in its turn in part order
// (one temporary file at a time) once it holds its group's pages, up to the
// first part that fails, whose error is answered; the parts before it stay
// written.
Result<std::vector<std::string>> write_parts(const std::string& path, const std::string& dir,
                                             const std::vector<std::vector<uint32_t>>& groups,
                                             const std::function<void(const TakePart&)>& make) {
  const size_t count = groups.size();
  const std::string stem = file_stem(path);
  const mode_t most_open = fs_util::permission_limit({path});
  std::vector<std::string> written;
  for (size_t k = 0; k < count; ++k)
    written.push_back((dir == "/" ? std::string("/") : dir + "/") + part_file_name(stem, static_cast<uint32_t>(k + 1)));
  fs_util::OrderedWrites parts([](const std::string& target, const KavroError& cause) {
    return KavroError::pdf("Impossibile scrivere " + target + ": " + cause.message());
  });
  make([&](size_t k, Result<std::string> bytes) {
    if (!bytes.ok()) return parts.fail(k, std::move(bytes).error());
    return parts.add(k, written[k], bytes.value(), most_open, output_of(path, groups[k].size()));
  });
  // The parts written stay, a failure's included: all are made durable
  // before the answer.
  Status durable = parts.finish();
  if (auto failure = parts.failure()) return *failure;
  KAVRO_CHECK(durable);
  return written;
}

}  // namespace

Result<std::vector<std::string>> split_pdf(const std::string& path_text, const std::string& dir_text,
                                           const std::optional<std::string>& mode, std::optional<uint32_t> every_n,
                                           const std::optional<std::string>& ranges) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string dir, path_guard::validate_write_path(dir_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  KAVRO_CHECK(output_check::require_page_tree(path));
  auto src = engine::Document::open_file(*api, path);
  if (!src.ok()) return KavroError::pdf(src.error().text);
  int n = src->page_count();
  const auto groups = split_groups(n < 0 ? 0u : static_cast<uint32_t>(n), mode, every_n, ranges);
  auto form = copied_form::SourceForm::open(path);
  return write_parts(path, dir, groups, [&](const TakePart& take) {
    for (size_t k = 0; k < groups.size(); ++k)
      if (!take(k, copy_pages_to_bytes(src.value(), groups[k], true, form ? &*form : nullptr))) break;
  });
}

Result<std::string> delete_page(const std::string& path_text, uint32_t page_index, const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  // A signed file is rewritten whole: an earlier revision would keep the page.
  return edit_pages(paths, "Caricamento fallito: ", "Salvataggio fallito: ", Signed::Rewrite, Load::AsIs,
                    [](uint64_t n) { return n - 1; }, {}, [&](QPDF& pdf, std::vector<QPDFObjectHandle>& pages) -> Status {
                      if (pages.empty() || static_cast<uint64_t>(page_index) + 1 > pages.size())
                        return invalid_page(page_index, pages.size());
                      if (pages.size() == 1)
                        return KavroError::pdf_coded("last_page", "Impossibile eliminare l'unica pagina");
                      // qpdf first pushes inherited attributes down to every
                      // page, so the others keep their size, resources, rotation.
                      QPDFPageDocumentHelper(pdf).removePage(QPDFPageObjectHelper(pages[page_index]));
                      // Nothing may still lead to it: its objects leave the file.
                      forget_page(pdf, pages[page_index]);
                      return ok_status();
                    });
}

Result<std::string> rotate_page(const std::string& path_text, uint32_t page_index, uint16_t degrees,
                                const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  KAVRO_CHECK(check_rotation(degrees));
  return edit_pages(paths, "", "Salvataggio fallito: ", Signed::Append, Load::AsIs, same_pages, {page_index},
                    [&](QPDF&, std::vector<QPDFObjectHandle>& pages) -> Status {
    if (static_cast<uint64_t>(page_index) + 1 > pages.size()) return invalid_page(page_index, pages.size());
    turn_page(pages[page_index], degrees);
    return ok_status();
  });
}

Result<std::string> rotate_all_pages(const std::string& path_text, uint16_t degrees, const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  KAVRO_CHECK(check_rotation(degrees));
  return edit_pages(paths, "", "", Signed::Append, Load::AsIs, same_pages, {},
                    [&](QPDF&, std::vector<QPDFObjectHandle>& pages) -> Status {
    // Each page gets its own entry; an inherited value on an ancestor stays.
    for (auto& page : pages) turn_page(page, degrees);
    return ok_status();
  });
}

Result<std::string> insert_blank_page(const std::string& path_text, uint32_t after_index,
                                      const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  // A signed file gets the page as a revision of its own, through the
  // object model: PDFium's save would rewrite it whole.
  const auto one_more = [](uint64_t n) { return n + 1; };
  KAVRO_TRY(bool appended, append_if_signed(paths, "", one_more, {}, [&](QPDF& pdf) -> Status {
    auto pages = page_objects(pdf);
    return insert_blank_page_object(pdf, pages, std::min<uint64_t>(pages.size(), uint64_t(after_index) + 1));
  }));
  if (appended) return paths.second;
  KAVRO_TRY(const auto* api, document::require_pdfium());
  KAVRO_CHECK(output_check::require_page_tree(paths.first));
  std::string bytes;
  uint64_t input_pages = 0;
  // PDFium takes a page tree's stated count: where it lies, its save
  // states one page more than it read, and the pages past it are lost to
  // every reader that trusts the count. The object model walks them.
  auto walked = output_check::walked_pages(paths.first);
  bool counts_lie = false;
  {
    engine::bindings::PdfiumGuard guard;
    auto doc = engine::Document::open_file(*api, paths.first);
    if (!doc.ok()) return KavroError::pdf(doc.error().text);
    input_pages = engine_pages(doc.value());
    counts_lie = walked.ok() && walked.value() != input_pages;
    if (!counts_lie) {
      int count = std::max(doc->page_count(), 0);
      uint64_t at = std::min<uint64_t>(static_cast<uint64_t>(count), static_cast<uint64_t>(after_index) + 1);
      auto inserted = engine::manipulate::insert_blank_page(doc.value(), static_cast<int>(at), document::kA4Width,
                                                            document::kA4Height);
      if (!inserted.ok()) return KavroError::pdf(inserted.error().text);
      auto saved = doc->save_copy(0);
      if (!saved.ok()) return KavroError::pdf(saved.error().text);
      KAVRO_TRY(bytes,
                document::mend_document_info(std::move(saved).value(), document::document_info_texts(doc.value())));
    }
  }
  if (counts_lie)
    return edit_pages(paths, "", "", Signed::Rewrite, Load::AsIs, one_more, {},
                      [&](QPDF& pdf, std::vector<QPDFObjectHandle>& pages) -> Status {
      return insert_blank_page_object(pdf, pages, std::min<uint64_t>(pages.size(), uint64_t(after_index) + 1));
    });
  // A signed file that could not take the page as a revision keeps no
  // signature value.
  KAVRO_TRY(bytes, signature_values::drop_from(std::move(bytes)));
  // The input is closed and the new bytes complete: replacing it is safe.
  KAVRO_CHECK(write_output(paths.second, bytes, paths.first, output_of(paths.first, one_more(input_pages))));
  return paths.second;
}

Result<std::string> merge_pdfs(const std::vector<std::string>& paths_text, const std::string& output_text) {
  std::vector<std::string> inputs;
  for (const auto& p : paths_text) {
    KAVRO_TRY(std::string in, path_guard::validate_read_path(p));
    inputs.push_back(std::move(in));
  }
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  if (inputs.empty()) return output;
  // One whose catalog names no page tree is refused as open_pdf refuses it;
  // every other input must open with pages in it: otherwise the answer is
  // the engine's, naming the file.
  for (const auto& in : inputs) KAVRO_CHECK(output_check::require_page_tree(in));
  if (auto checked = engine::merge::check_inputs(inputs); !checked.ok()) return KavroError::pdf(checked.error().display());
  KAVRO_TRY(bool joined, merge::merge_into_first(inputs, output));
  if (joined) return output;
  // A file only PDFium reads: its pages alone are joined, all of them.
  uint64_t pages = 0;
  if (const auto* api = engine::bindings::pdfium()) {
    engine::bindings::PdfiumGuard guard;
    for (const auto& in : inputs) {
      auto doc = engine::Document::open_file(*api, in);
      if (doc.ok()) pages += engine_pages(doc.value());
    }
  }
  auto merged = engine::merge::merge(inputs);
  if (!merged.ok()) return KavroError::pdf(merged.error().display());
  KAVRO_TRY(std::string bytes, signature_values::drop_from(std::move(merged).value()));
  KAVRO_CHECK(engine_write(output, bytes, inputs, output_of(inputs.front(), pages)));
  return output;
}

Result<std::string> reorder_pages(const std::string& path_text, const std::vector<uint32_t>& new_order,
                                  const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  const char* load_prefix = "PDF load error: ";
  const char* save_prefix = "PDF write error: ";
  // Pages moved or repeated go into a signed file as a revision of its own;
  // a page left out would stay in the earlier revision, so that file is
  // written whole.
  bool leaves_out = false;
  const auto as_ordered = [&](uint64_t) -> uint64_t { return new_order.size(); };
  KAVRO_TRY(auto updated, incremental::update_if_signed(paths.first, paths.second, [&](QPDF& pdf) -> Status {
    auto pages = page_objects(pdf);
    leaves_out = leaves_a_page_out(new_order, pages.size());
    return leaves_out ? ok_status() : arrange_pages(pdf, pages, new_order);
  }));
  if (updated && !leaves_out) {
    KAVRO_CHECK(write_revision(paths, save_prefix, *updated, output_of(paths.first, new_order.size())));
    return paths.second;
  }
  return edit_pages(paths, load_prefix, save_prefix, Signed::Rewrite, Load::Repairing, as_ordered, {},
                    [&](QPDF& pdf, std::vector<QPDFObjectHandle>& pages) { return arrange_pages(pdf, pages, new_order); });
}

Result<std::string> extract_pages(const std::string& path_text, const std::vector<uint32_t>& pages,
                                  const std::string& output_text) {
  KAVRO_TRY(auto paths, check_paths(path_text, output_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  std::string bytes;
  {
    KAVRO_CHECK(output_check::require_page_tree(paths.first));
    auto src = engine::Document::open_file(*api, paths.first);
    if (!src.ok()) return KavroError::pdf(src.error().text);
    auto form = copied_form::SourceForm::open(paths.first);
    KAVRO_TRY(bytes, copy_pages_to_bytes(src.value(), pages, false, form ? &*form : nullptr));
  }
  KAVRO_CHECK(write_output(paths.second, bytes, paths.first, output_of(paths.first, pages.size())));
  return paths.second;
}

// --- Commands -----------------------------------------------------------------

namespace {
using commands::Args;
using commands::Supplied;

Result<json> text_answer(Result<std::string> r) {
  if (!r.ok()) return std::move(r).error();
  return json(r.value());
}
}  // namespace

KAVRO_COMMAND(split_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto parts, split_pdf(a.text("path"), a.text("outputDir"), a.opt_text("mode"), a.opt_u32("everyN"),
                                  a.opt_text("ranges")));
  return json(parts);
});
KAVRO_FILE_WRITER(split_pdf);

// --- The split in the engine helpers: one job per part, the parts written
// here in their turns. Answers and files are split_pdf's.

namespace {

// The helper's open document of the job's "path", or the error split_pdf
// answers for it.
Result<std::shared_ptr<const engine::Document>> helper_document(const json& job) {
  KAVRO_TRY(const auto* api, document::require_pdfium());
  auto doc = engine_pool::helper_documents().open(*api, job.at("path").get<std::string>());
  if (!doc.ok()) return KavroError::pdf(doc.error().text);
  return std::move(doc).value();
}

}  // namespace

KAVRO_HELPER_OP(split_page_count, [](const json& job, const std::string&) -> engine_pool::Frame {
  engine::bindings::PdfiumGuard guard;
  auto doc = helper_document(job);
  if (!doc.ok()) return engine_pool::error_frame(doc.error());
  return engine_pool::ok_frame(json(doc.value()->page_count()));
});

KAVRO_HELPER_OP(split_part, [](const json& job, const std::string&) -> engine_pool::Frame {
  engine::bindings::PdfiumGuard guard;
  auto doc = helper_document(job);
  if (!doc.ok()) return engine_pool::error_frame(doc.error());
  auto form = copied_form::SourceForm::open(job.at("path").get<std::string>());
  auto bytes = copy_pages_to_bytes(*doc.value(), job.at("pages").get<std::vector<uint32_t>>(), true,
                                   form ? &*form : nullptr);
  if (!bytes.ok()) return engine_pool::error_frame(bytes.error());
  return engine_pool::ok_frame(json(nullptr), std::move(bytes).value());
});

KAVRO_COMMAND_ROUTE(split_pdf, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                   const Supplied&) -> std::optional<commands::Reply> {
  using commands::Reply;
  if (!engine_pool::shared() || !payload.value || payload.duplicate) return std::nullopt;
  std::string surface_error;
  auto a = commands::decode_args(entry, payload, &surface_error);
  if (!a.ok()) return Reply{false, json(surface_error)};
  auto path = path_guard::validate_read_path(a->text("path"));
  if (!path.ok()) return Reply{false, path.error().to_json()};
  auto dir = path_guard::validate_write_path(a->text("outputDir"));
  if (!dir.ok()) return Reply{false, dir.error().to_json()};
  if (auto tree = output_check::require_page_tree(path.value()); !tree.ok()) return Reply{false, tree.error().to_json()};
  auto counted = engine_pool::run_job("split_page_count", json{{"path", path.value()}});
  if (!counted) return std::nullopt;
  Reply count = engine_pool::reply_of(*counted);
  if (!count.ok) return count;
  const int n = count.value.is_number_integer() ? count.value.get<int>() : 0;
  const auto groups = split_groups(n < 0 ? 0u : static_cast<uint32_t>(n), a->opt_text("mode"), a->opt_u32("everyN"),
                                   a->opt_text("ranges"));
  auto parts = write_parts(path.value(), dir.value(), groups, [&](const TakePart& take) {
    engine_pool::spread_jobs(
        static_cast<uint32_t>(groups.size()),
        [&](uint32_t k) { return engine_pool::HelperJob{"split_part", json{{"path", path.value()}, {"pages", groups[k]}}, {}}; },
        [&](uint32_t k, engine_pool::Frame& answer) {
          if (!engine_pool::reply_of(answer).ok) return take(k, engine_pool::error_of(answer));
          return take(k, std::move(answer.bytes));
        });
  });
  if (!parts.ok()) return Reply{false, parts.error().to_json()};
  return Reply{true, json(parts.value())};
});
KAVRO_SPREAD_ENGINE_COMMAND(split_pdf);

KAVRO_COMMAND(delete_page, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(delete_page(a.text("path"), a.u32("pageIndex"), a.text("outputPath")));
});
KAVRO_FILE_WRITER(delete_page);

KAVRO_COMMAND(rotate_page, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(rotate_page(a.text("path"), a.u32("pageIndex"), a.u16("degrees"), a.text("outputPath")));
});
KAVRO_FILE_WRITER(rotate_page);

KAVRO_COMMAND(rotate_all_pages, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(rotate_all_pages(a.text("path"), a.u16("degrees"), a.text("outputPath")));
});
KAVRO_FILE_WRITER(rotate_all_pages);

KAVRO_COMMAND(insert_blank_page, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(insert_blank_page(a.text("path"), a.u32("afterIndex"), a.text("outputPath")));
});
KAVRO_HELPER_WRITER(insert_blank_page);

KAVRO_COMMAND(merge_pdfs, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(merge_pdfs(a.texts("paths"), a.text("outputPath")));
});
KAVRO_HELPER_WRITER(merge_pdfs);

KAVRO_COMMAND(reorder_pages, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(reorder_pages(a.text("path"), a.u32s("newOrder"), a.text("outputPath")));
});
KAVRO_HELPER_WRITER(reorder_pages);

KAVRO_COMMAND(extract_pages, [](const Args& a, const Supplied&) -> Result<json> {
  return text_answer(extract_pages(a.text("path"), a.u32s("pages"), a.text("outputPath")));
});
KAVRO_HELPER_WRITER(extract_pages);

}  // namespace kavro_desktop_lib::pdf::pages
