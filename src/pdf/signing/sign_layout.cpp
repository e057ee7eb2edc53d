// Laying out a new visible signature: the signature dictionary with fixed
// width placeholders, the merged field and widget, its appearance and font,
// written as one incremental revision after the file's unchanged bytes.
#define POINTERHOLDER_TRANSITION 4
#include <charconv>
#include <limits>
#include <ctime>
#include <map>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/content/content_stream.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/signing/sign.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/hex.h"

namespace kavro_desktop_lib::pdf::sign {

namespace {

// The placeholder values patched by the signing command.
constexpr const char* kByteRangePlaceholder = "[0 2000000000 2000000000 2000000000]";

std::string real(float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// The widget's place on the page and its appearance's size and turn: the
// box is given as fractions of the page as shown, so on a rotated page the
// appearance is turned back to stand upright.
struct Placement {
  page_geometry::Rect rect;  // user space
  float width = 0, height = 0;  // as shown
  int rotation = 0;
};

Placement place(QPDFObjectHandle page, double x, double y, double width, double height) {
  page_geometry::PageFrame frame = page_geometry::page_frame(page);
  Placement p;
  p.rect = page_geometry::fraction_box_to_user(frame, x, y, width, height);
  p.width = static_cast<float>(width * frame.display_width());
  p.height = static_cast<float>(height * frame.display_height());
  p.rotation = frame.rotation;
  return p;
}

// The form matrix that turns the appearance back by the page's rotation.
std::string matrix_for(int rotation) {
  switch (rotation) {
    case 90: return " /Matrix [0 1 -1 0 0 0]";
    case 180: return " /Matrix [-1 0 0 -1 0 0]";
    case 270: return " /Matrix [0 -1 1 0 0 0]";
    default: return "";
  }
}

std::string utc_text(std::time_t t, const char* fmt) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string sig_dict(const std::string& signer, const std::optional<std::string>& reason,
                     const std::optional<std::string>& location, size_t placeholder_len, std::time_t signing_time) {
  std::string d = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached";
  d += " /Name " + pdf_text_string(signer);
  d += " /M (" + utc_text(signing_time, "D:%Y%m%d%H%M%SZ") + ")";
  d += " /Reason " + pdf_text_string(reason ? *reason : "Firma digitale");
  d += " /Location " + pdf_text_string(location.value_or(""));
  d += " /ContactInfo (Kavro by Mervane)";
  d += std::string(" /ByteRange ") + kByteRangePlaceholder;
  d += " /Contents <" + std::string(placeholder_len * 2, '0') + "> >>";
  return d;
}

// Every field's fully qualified name: the /T of its ancestors and its own,
// joined by dots. Fields are reached from the form and from the pages'
// widgets (a field no form lists still holds its name for readers).
std::set<std::string> field_names(const std::vector<QPDFObjectHandle>& pages, QPDFObjectHandle form) {
  std::set<std::string> names;
  std::set<QPDFObjGen> seen;
  auto name_of = [](QPDFObjectHandle node) {
    std::string full;
    std::set<QPDFObjGen> up;
    for (; node.isDictionary(); node = node.getKey("/Parent")) {
      if (node.isIndirect() && !up.insert(node.getObjGen()).second) break;
      QPDFObjectHandle t = node.getKey("/T");
      if (!t.isString()) continue;
      full = full.empty() ? t.getUTF8Value() : t.getUTF8Value() + "." + full;
    }
    return full;
  };
  // Explicit stack: hostile files nest fields deeply.
  std::vector<QPDFObjectHandle> todo;
  if (form.isDictionary() && form.getKey("/Fields").isArray())
    for (QPDFObjectHandle f : form.getKey("/Fields").aitems()) todo.push_back(f);
  for (QPDFObjectHandle page : pages) {
    QPDFObjectHandle annots = page.isDictionary() ? page.getKey("/Annots") : QPDFObjectHandle::newNull();
    if (annots.isArray())
      for (QPDFObjectHandle a : annots.aitems()) todo.push_back(a);
  }
  while (!todo.empty()) {
    QPDFObjectHandle node = todo.back();
    todo.pop_back();
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    if (node.getKey("/T").isString()) names.insert(name_of(node));
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
      for (QPDFObjectHandle k : kids.aitems()) todo.push_back(k);
  }
  return names;
}

// "Kavro Signature {n}" from the ordinal after the file's signatures on,
// the first that no field of the document already bears (an emptied field
// of a dropped signature keeps its name).
std::string new_field_name(const std::vector<QPDFObjectHandle>& pages, QPDFObjectHandle form,
                           size_t existing_signatures) {
  std::set<std::string> taken = field_names(pages, form);
  for (size_t n = existing_signatures + 1;; ++n) {
    std::string name = "Kavro Signature " + std::to_string(n);
    if (!taken.count(name)) return name;
  }
}

// The incremental revision for a document that qpdf read from `input`
// without repairs. Throws qpdf's exceptions for damage found on the way.
Result<std::string> incremental_revision(QPDF& q, std::string_view input, const std::vector<std::string>& lines,
                                         uint32_t page_index, double x, double y, double width, double height,
                                         const std::string& signer, const std::optional<std::string>& reason,
                                         const std::optional<std::string>& location, size_t placeholder_len,
                                         std::time_t signing_time, size_t existing_signatures, bool* fall_back) {
  std::string version = q.getPDFVersion();
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  uint32_t number = page_index + 1;  // 32-bit wrap-around, as the page index arrives
  if (number == 0 || number > pages.size()) return KavroError::invalid_page(page_index);
  QPDFObjectHandle page = pages[number - 1];
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (!root.isIndirect()) return KavroError::pdf("Il PDF non dichiara un catalogo");
  if (!root.isDictionary()) return KavroError::pdf("Catalogo del documento: il catalogo non è un dizionario");
  if (!page.isDictionary()) return KavroError::pdf("Pagina della firma non leggibile: la pagina non è un dizionario");

  Placement r = place(page, x, y, width, height);
  // Lines beyond WinAnsi (a Greek name, a reason in Chinese) are shaped in
  // embedded faces, made in a document of their own and renumbered into
  // the revision after its four objects.
  QPDF faces;
  faces.emptyPDF();
  shaped_text::Shaper shaper(faces, "Helvetica");
  std::vector<QPDFObjectHandle> shaped_fonts;
  std::map<QPDFObjGen, std::string> shaped_names;
  auto draw_shaped = [&](const std::string& line, float font_size) {
    shaped_text::Line shaped = shaper.shape(line);
    std::vector<std::string> names;
    for (const QPDFObjectHandle& f : shaped.fonts) {
      auto [it, fresh] = shaped_names.try_emplace(f.getObjGen());
      if (fresh) {
        it->second = "KavroSigU" + std::to_string(shaped_fonts.size() + 1);
        shaped_fonts.push_back(f);
      }
      names.push_back(it->second);
    }
    return annotations::encode_content(shaped_text::line_operations(shaped, names, font_size));
  };
  std::string content = appearance_content(lines, r.width, r.height, draw_shaped);
  shaper.finish();

  long long size = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
  const long long used = std::max<long long>(static_cast<long long>(q.getObjectCount()), size - 1);
  // The new objects are numbered after the highest one in use.
  const long long added = 4 + static_cast<long long>(faces.getObjectCount());
  if (used > std::numeric_limits<int>::max() - added)
    return KavroError::pdf("Impossibile aggiungere la firma: il PDF usa già il numero d'oggetto più alto possibile");
  const int highest = static_cast<int>(used);
  int font_id = highest + 1, ap_id = highest + 2, sig_id = highest + 3, widget_id = highest + 4;
  // References to objects that exist only in the revision being written.
  auto ref = [&](int id) { return QPDFObjectHandle::parse(&q, "[" + std::to_string(id) + " 0 R]").getArrayItem(0); };

  incremental::RevisionObjects objects;
  std::vector<QPDFObjectHandle> carried{page, root};

  // The page's /Annots gets the widget.
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (annots.isIndirect()) {
    if (annots.isArray()) {
      annots.appendItem(ref(widget_id));
      carried.push_back(annots);
    }
  } else if (annots.isArray()) {
    annots.appendItem(ref(widget_id));
    page.replaceKey("/Annots", annots);
  } else {
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({ref(widget_id)}));
  }
  // The form: /Fields gets the field, /SigFlags becomes 3.
  QPDFObjectHandle form = root.getKey("/AcroForm");
  const std::string field_name = new_field_name(pages, form, existing_signatures);
  if (form.isIndirect()) {
    if (!form.isDictionary()) return KavroError::pdf("AcroForm del documento: l'AcroForm non è un dizionario");
    carried.push_back(form);
  } else if (!form.isDictionary()) {
    form = QPDFObjectHandle::newDictionary();
  }
  QPDFObjectHandle fields = form.getKey("/Fields");
  if (fields.isIndirect() && fields.isArray()) {
    // An indirect list keeps the document's fields: the field joins it.
    fields.appendItem(ref(widget_id));
    carried.push_back(fields);
  } else if (!fields.isIndirect() && fields.isArray()) {
    fields.appendItem(ref(widget_id));
    form.replaceKey("/Fields", fields);
  } else {
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({ref(widget_id)}));
  }
  form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
  if (!form.isIndirect()) root.replaceKey("/AcroForm", form);

  for (QPDFObjectHandle& o : carried) {
    QPDFObjGen og = o.getObjGen();
    objects[og.getObj()] = {og.getGen(), o.unparseResolved()};
  }

  objects[font_id] = {0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  std::map<QPDFObjGen, int> numbers;
  int next_id = widget_id + 1;
  std::string font_entries = "/KavroSigF1 " + std::to_string(font_id) + " 0 R";
  if (!shaped_fonts.empty()) {
    for (auto& [id, object] : incremental::renumbered_objects(shaped_fonts, next_id, numbers)) {
      next_id = std::max(next_id, id + 1);
      objects[id] = std::move(object);
    }
    for (const QPDFObjectHandle& f : shaped_fonts)
      font_entries += " /" + shaped_names[f.getObjGen()] + " " + std::to_string(numbers[f.getObjGen()]) + " 0 R";
  }
  objects[ap_id] = {0, "<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 " + real(r.width) + " " + real(r.height) +
                           "]" + matrix_for(r.rotation) + " /Resources << /Font << " + font_entries + " >> >> /Length " +
                           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  objects[sig_id] = {0, sig_dict(signer, reason, location, placeholder_len, signing_time)};
  QPDFObjGen pg = page.getObjGen();
  objects[widget_id] = {0, "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + pdf_text_string(field_name) + " /V " +
                               std::to_string(sig_id) + " 0 R /P " + std::to_string(pg.getObj()) + " " +
                               std::to_string(pg.getGen()) + " R /F 4 /Rect [" + real(static_cast<float>(r.rect.llx)) + " " +
                               real(static_cast<float>(r.rect.lly)) + " " + real(static_cast<float>(r.rect.urx)) + " " +
                               real(static_cast<float>(r.rect.ury)) + "] /AP << /N " + std::to_string(ap_id) +
                               " 0 R >> >>"};

  auto rev = incremental::revision(input, trailer, version, objects, std::max<long long>(size, next_id));
  if (!rev) {
    *fall_back = true;
    return std::string();
  }
  return std::move(*rev);
}

const char* kEncryptedRefusal = "Il PDF è protetto da password: rimuovi la protezione prima di firmarlo";

// A file qpdf cannot read as it lies: the repairing loader's document,
// written anew as one complete file. Its earlier signatures could no longer
// match their bytes, so their values and boxes go, as with every writer that
// writes a signed file whole.
Result<std::string> rewrite_whole(const std::string& path) {
  KAVRO_TRY(std::unique_ptr<QPDF> q, document::load_lopdf_robust(path));
  if (q->isEncrypted()) return KavroError::pdf(kEncryptedRefusal);
  if (auto dropped = signature_values::drop_written_whole(*q); !dropped.ok())
    return KavroError::pdf("Salvataggio PDF firmato fallito: " + dropped.error().message());
  auto bytes = document::write_qpdf_bytes(*q);
  if (!bytes.ok()) return KavroError::pdf("Salvataggio PDF firmato fallito: " + bytes.error().message());
  return bytes;
}

}  // namespace

std::string pdf_text_string(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return "(" + text::encode_pdf_literal_winansi(utf8) + ")";
  std::string be = "\xFE\xFF";
  for (char32_t c : text::utf8_to_u32(utf8)) {
    auto unit = [&](uint32_t u) {
      be.push_back(static_cast<char>(u >> 8));
      be.push_back(static_cast<char>(u & 0xff));
    };
    if (c >= 0x10000) {
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      unit(c);
    }
  }
  return "<" + hex::encode(be, true) + ">";
}

std::string appearance_content(const std::vector<std::string>& lines, float w, float h, const LineDrawer& shaped) {
  float s = static_cast<float>(std::min(10.0, std::max(5.0, 0.15 * static_cast<double>(h))));
  std::string c = "q\n0.95 0.97 1 rg\n0 0 " + real(w) + " " + real(h) + " re\nf\n0.2 0.4 0.8 RG\n0.75 w\n0 0 " + real(w) +
                  " " + real(h) + " re\nS\n0.1 0.2 0.5 rg\nBT\n/KavroSigF1 " + real(s) + " Tf\n" + real(static_cast<float>(1.4 * s)) + " TL\n4 " +
                  real(static_cast<float>(static_cast<double>(h) - s - 2)) + " Td\n";
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (shaped && !text::winansi_carries(line)) {
      c += shaped(line, s) + "\n/KavroSigF1 " + real(s) + " Tf\nT*\n";
      continue;
    }
    c += "(" + text::encode_pdf_literal_winansi(line) + ") Tj\nT*\n";
  }
  c += "ET\nQ";
  return c;
}

Result<std::string> lay_out_signature(std::string input, const std::string& path, const std::vector<std::string>& lines,
                                      uint32_t page_index, double x, double y, double width, double height,
                                      const std::string& signer, const std::optional<std::string>& reason,
                                      const std::optional<std::string>& location, size_t placeholder_len,
                                      size_t existing_signatures, std::time_t signing_time) {
  // A signed file that takes no revision as it lies (the check every
  // writer makes) is written whole, not appended to after a repair that
  // would leave the earlier signature's value stale.
  bool whole = incremental::has_signatures(input) && !incremental::can_append(input);
  for (int pass = 0; pass < 2; ++pass) {
    bool fall_back = false;
    Result<std::string> rev = std::string();
    try {
      QPDF q;
      q.setSuppressWarnings(true);
      q.setAttemptRecovery(false);
      q.processMemoryFile(path.c_str(), input.data(), input.size());
      // New objects would have to be encrypted too; refuse rather than
      // write a revision that readers cannot decrypt.
      if (q.isEncrypted()) return KavroError::pdf(kEncryptedRefusal);
      // No page tree as the file lies: the repairing loader finds one, or
      // refuses the document as open_pdf refuses it.
      if ((whole || !document::has_page_tree(q)) && pass == 0) fall_back = true;
      else
        rev = incremental_revision(q, input, lines, page_index, x, y, width, height, signer, reason, location,
                                   placeholder_len, signing_time, existing_signatures, &fall_back);
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password) return KavroError::pdf(kEncryptedRefusal);
      fall_back = true;
    } catch (const std::exception&) {
      fall_back = true;
    }
    if (!rev.ok()) return rev.error();
    if (!fall_back) {
      input.append(rev.value());
      return input;
    }
    if (pass == 1) break;
    // A file qpdf cannot read as it lies: rewrite it whole, then lay the
    // signature out on the clean copy.
    KAVRO_TRY(std::string clean, rewrite_whole(path));
    input = std::move(clean);
  }
  return KavroError::pdf("Salvataggio PDF firmato fallito: il PDF riscritto non è leggibile");
}

}  // namespace kavro_desktop_lib::pdf::sign
