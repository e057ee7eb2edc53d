// Reads the DocMDP certification of a signed PDF and decides whether what was added after the
// signature goes beyond its level. The two entry points, for bytes and for a file, give
// certification_of a loader that opens the document up to a chosen end. It loads the signed
// revision for the level and, when more bytes follow, the whole file, and breaks compares the two.
// breaks sorts the later document's objects by use, then tests each changed one, matching objects
// across revisions by object id. The define must stay ahead of the qpdf headers.
#define POINTERHOLDER_TRANSITION 4
#include "src/pdf/signing/certification.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/document/incremental.h"
#include "src/pdf/document/qpdf_file_io.h"
#include "src/pdf/document/signature_values.h"

namespace kavro_desktop_lib::pdf::certification {

namespace {

using OH = QPDFObjectHandle;
using signature_values::is_signature_field;

// qpdf reads from the caller's buffer without copying it, so `bytes` must outlive the returned
// QPDF. Throws when qpdf cannot read the data.
std::unique_ptr<QPDF> load(std::string_view bytes) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->processMemoryFile("PDF certificato", bytes.data(), bytes.size());
  return q;
}

// The file's first `end` bytes, read from the file as qpdf asks.
std::unique_ptr<QPDF> load_file(const std::string& path, uint64_t end) {
  auto source = qpdf_file_io::file_source(path, end);
  // Thrown so that a file that cannot be opened takes the same catch blocks in certification_of as
  // a parse error.
  if (!source.ok()) throw std::runtime_error(source.error().message());
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->processInputSource(source.value());
  return q;
}

// True only for an array of exactly four integers equal to `range` in order; anything else, a real
// number included, is no match.
bool same_range(OH array, const std::array<int64_t, 4>& range) {
  if (!array.isArray() || array.getArrayNItems() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    OH n = array.getArrayItem(i);
    if (!n.isInteger() || n.getIntValue() != range[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// The /P of the signature's DocMDP reference; 2 when it names none, as the
// standard has it.
int level_of(OH sig) {
  OH refs = sig.getKey("/Reference");
  if (refs.isArray())
    for (OH ref : refs.aitems()) {
      // The first DocMDP reference with a /P from 1 to 3 decides. One with a missing or other
      // value, say 7, is passed over and the search goes on.
      if (!ref.isDictionary() || !ref.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) continue;
      OH p = ref.getKey("/TransformParams").getKey("/P");
      if (p.isInteger() && p.getIntValue() >= 1 && p.getIntValue() <= 3) return static_cast<int>(p.getIntValue());
    }
  return 2;
}

// False for a stream even when its dictionary has that /Type, since qpdf does not count a stream
// as a dictionary.
bool is_type(OH o, const char* type) { return o.isDictionary() && o.getKey("/Type").isNameAndEquals(type); }

// The indirect objects reachable from `from`, never through the links back
// up to pages and fields nor into a page, the page tree or the catalog.
void reach(OH from, std::set<QPDFObjGen>& into) {
  std::vector<OH> todo{from};
  // Belongs to this call and ends loops, while `into` gathers ids over several calls.
  std::set<QPDFObjGen> seen;
  while (!todo.empty()) {
    OH o = todo.back();
    todo.pop_back();
    if (o.isIndirect()) {
      if (!seen.insert(o.getObjGen()).second) continue;
      // Stops before the insert. If an annotation's link could lead into a page, that page's
      // contents would count as owned by the annotation or form, and changes to them would be let
      // through.
      if (is_type(o, "/Page") || is_type(o, "/Pages") || is_type(o, "/Catalog")) continue;
      into.insert(o.getObjGen());
    }
    if (o.isArray()) {
      for (OH item : o.aitems()) todo.push_back(item);
    } else if (o.isDictionary() || o.isStream()) {
      OH d = o.isStream() ? o.getDict() : o;
      for (const auto& [key, value] : d.ditems())
        if (key != "/P" && key != "/Parent" && key != "/IRT" && key != "/Dest" && key != "/A" && key != "/AA")
          todo.push_back(value);
    }
  }
}

// Every indirect object the file reaches from its trailer: a changed one
// that nothing reaches changes nothing a reader shows.
std::set<QPDFObjGen> reachable(QPDF& q) {
  // Unlike reach, this follows every key and enters pages; marking each indirect object on its
  // first visit ends the loops through /Parent.
  std::set<QPDFObjGen> seen;
  std::vector<OH> todo{q.getTrailer()};
  while (!todo.empty()) {
    OH o = todo.back();
    todo.pop_back();
    if (o.isIndirect() && !seen.insert(o.getObjGen()).second) continue;
    if (o.isArray()) {
      for (OH item : o.aitems()) todo.push_back(item);
    } else if (o.isDictionary() || o.isStream()) {
      for (const auto& [key, value] : (o.isStream() ? o.getDict() : o).ditems()) todo.push_back(value);
    }
  }
  return seen;
}

// The keys whose values differ between two dictionaries.
std::set<std::string> changed_keys(OH now, OH was) {
  std::set<std::string> keys;
  // "*" is in none of the allowed lists, so an object that is new, or is a stream, fails every
  // `only` test made on this result.
  if (!now.isDictionary() || !was.isDictionary()) return {"*"};
  for (const auto& k : now.getKeys())
    if (!was.hasKey(k) || now.getKey(k).unparse() != was.getKey(k).unparse()) keys.insert(k);
  for (const auto& k : was.getKeys())
    if (!now.hasKey(k)) keys.insert(k);
  return keys;
}

// True when `keys` is a subset of `allowed`; no changed keys at all also passes.
bool only(const std::set<std::string>& keys, std::initializer_list<const char*> allowed) {
  for (const auto& k : keys) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || k == a;
    if (!ok) return false;
  }
  return true;
}

std::vector<QPDFObjGen> refs_of(OH array) {
  std::vector<QPDFObjGen> out;
  if (array.isArray())
    for (OH item : array.aitems())
      if (item.isIndirect()) out.push_back(item.getObjGen());
  return out;
}

// What the later document may do to a list of annotations or fields: at
// level 3 anything; at level 2 keep every earlier entry and add signature
// fields only.
bool list_change_allowed(QPDF& later, OH now, OH was, int level) {
  if (level >= 3) return true;
  // Compared as sets, so order does not matter. From 5, 6 to 5, 6, 9 passes at level 2 if object 9
  // is a signature field; from 5, 6 to 5, 9 fails because 6 is gone.
  std::vector<QPDFObjGen> before = refs_of(was), after = refs_of(now);
  std::set<QPDFObjGen> kept(after.begin(), after.end());
  for (const auto& og : before)
    if (!kept.count(og)) return false;
  std::set<QPDFObjGen> old(before.begin(), before.end());
  for (const auto& og : after)
    if (!old.count(og) && !is_signature_field(later.getObject(og))) return false;
  return true;
}

// True when a change from `earlier` to `later` is one the level forbids.
bool breaks(QPDF& later, QPDF& earlier, int level) {
  OH root = later.getRoot(), old_root = earlier.getRoot();
  std::set<QPDFObjGen> shown = reachable(later);

  std::set<QPDFObjGen> dss, form_owned, annot_owned, fields, annot_dicts, annots_arrays;
  std::map<QPDFObjGen, OH> page_of;
  reach(root.getKey("/DSS"), dss);
  OH info = later.getTrailer().getKey("/Info"), metadata = root.getKey("/Metadata");
  // A direct or absent entry becomes null, whose object id of 0 0 no indirect object has, so the
  // comparison in the loop below needs no extra test.
  if (!info.isIndirect()) info = OH::newNull();
  if (!metadata.isIndirect()) metadata = OH::newNull();
  OH form = root.getKey("/AcroForm");
  if (form.isDictionary()) reach(form.getKey("/DR"), form_owned);
  // The field tree, and what each field or widget holds (values,
  // appearances, signature dictionaries).
  std::vector<OH> todo;
  if (form.isDictionary() && form.getKey("/Fields").isArray())
    for (OH f : form.getKey("/Fields").aitems()) todo.push_back(f);
  for (OH page : later.getAllPages()) {
    if (page.isIndirect()) page_of[page.getObjGen()] = page;
    OH annots = page.getKey("/Annots");
    // When /Annots is an indirect array, adding an annotation changes the array and not the page,
    // so its id is kept for a test of its own.
    if (annots.isIndirect()) annots_arrays.insert(annots.getObjGen());
    if (!annots.isArray()) continue;
    for (OH a : annots.aitems()) {
      // Widgets join the field walk and are held to the form's rules. Other annotations, with what
      // they reach, are collected apart because only level 3 lets them change.
      if (a.getKey("/Subtype").isNameAndEquals("/Widget")) {
        todo.push_back(a);
      } else if (a.isIndirect()) {
        annot_dicts.insert(a.getObjGen());
        reach(a, annot_owned);
      }
    }
  }
  // A field merged with its widget can arrive from both /Fields and /Annots; it is walked once.
  std::set<QPDFObjGen> walked;
  while (!todo.empty()) {
    OH node = todo.back();
    todo.pop_back();
    if (!node.isDictionary() || (node.isIndirect() && !walked.insert(node.getObjGen()).second)) continue;
    if (node.isIndirect()) fields.insert(node.getObjGen());
    for (auto [key, value] : node.ditems())
      if (key == "/Kids") {
        if (value.isArray())
          for (OH k : value.aitems()) todo.push_back(k);
      } else if (key != "/P" && key != "/Parent") {
        reach(value, form_owned);
      }
  }

  // The first rule that fits an object decides, so the order of the tests matters. An allowed
  // change moves on to the next object, and one forbidden change settles the answer.
  for (OH obj : incremental::changed_objects(later, earlier)) {
    const QPDFObjGen og = obj.getObjGen();
    if (!shown.count(og)) continue;
    OH was = earlier.getObject(og);
    // Validation data and the document's metadata may change at every
    // level: neither is what the pages show.
    if (dss.count(og) || is_type(obj, "/DSS") || og == info.getObjGen() || og == metadata.getObjGen()) continue;
    if (og == root.getObjGen()) {
      std::set<std::string> keys = changed_keys(obj, old_root);
      // From level 2 on, the catalog may gain or replace its form, as adding a first signature
      // field needs.
      if (level >= 2) keys.erase("/AcroForm");
      if (!only(keys, {"/DSS", "/Extensions", "/Metadata"})) return true;
      continue;
    }
    // At level 1 nothing beyond the exceptions above may change.
    if (level == 1) return true;
    if (auto page = page_of.find(og); page != page_of.end()) {
      std::set<std::string> keys = changed_keys(obj, was);
      // A different /Contents, /Resources or /Rotate breaks the certification even at level 3. So
      // does a page that is new, since changed_keys then gives "*".
      if (!only(keys, {"/Annots"})) return true;
      if (!list_change_allowed(later, obj.getKey("/Annots"), was.getKey("/Annots"), level)) return true;
      continue;
    }
    if (annots_arrays.count(og)) {
      if (!was.isArray() || !list_change_allowed(later, obj, was, level)) return true;
      continue;
    }
    if (form.isIndirect() && og == form.getObjGen()) {
      std::set<std::string> keys = changed_keys(obj, was);
      if (!only(keys, {"/Fields", "/SigFlags", "/DR", "/DA", "/NeedAppearances"})) return true;
      // Passes 2 instead of `level`: even at level 3, where annotations may come and go, the form
      // keeps its earlier fields and gains signature fields only.
      if (keys.count("/Fields") && !list_change_allowed(later, obj.getKey("/Fields"), was.getKey("/Fields"), 2))
        return true;
      continue;
    }
    // The same rule for a /Fields list that is an indirect array, where an added field changes the
    // array and not the form dictionary.
    if (OH f = form.isDictionary() ? form.getKey("/Fields") : OH::newNull(); f.isIndirect() && og == f.getObjGen()) {
      if (!was.isArray() || !list_change_allowed(later, obj, was, 2)) return true;
      continue;
    }
    if (fields.count(og)) {
      // A new field is a new signature's; an earlier one is filled in.
      if (was.isNull()) {
        if (!is_signature_field(obj)) return true;
      } else if (!only(changed_keys(obj, was), {"/V", "/AS", "/AP", "/Lock", "/M"})) {
        return true;
      }
      continue;
    }
    // Must come after the test of the fields themselves: a field that another field's value
    // reaches would otherwise skip the stricter key check.
    if (form_owned.count(og)) continue;
    if (level == 3 && (annot_dicts.count(og) || annot_owned.count(og))) continue;
    // What no rule above allows is forbidden, for example a page's content stream rewritten under
    // its old object id.
    return true;
  }
  return false;
}

}  // namespace

namespace {

// of_signature over a file of `size` bytes that `load(end)` reads up to `end`.
std::optional<Certification> certification_of(uint64_t size, const std::function<std::unique_ptr<QPDF>(uint64_t)>& load,
                                              const std::array<int64_t, 4>& byte_range) {
  const auto [a, b, c, d] = byte_range;
  // The overflow test stands before c + d is computed. For [0, 840, 960, 240] the signed revision
  // ends at byte 1200, which must lie within the file.
  if (a < 0 || b < 0 || c < 0 || d < 0 || c > INT64_MAX - d || static_cast<uint64_t>(c + d) > size)
    return std::nullopt;
  const uint64_t end = static_cast<uint64_t>(c + d);
  // Outside the try block because the comparison with the whole file below still needs it.
  std::unique_ptr<QPDF> signed_revision;
  Certification cert;
  try {
    signed_revision = load(end);
    OH sig = signed_revision->getRoot().getKey("/Perms").getKey("/DocMDP");
    // Only the signature that the signed revision's own catalog names under /Perms certifies the
    // document; the byte range tells whether it is the one asked about. Other signatures get
    // nullopt.
    if (!sig.isDictionary() || !same_range(sig.getKey("/ByteRange"), byte_range)) return std::nullopt;
    cert.level = level_of(sig);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Nothing follows the signed bytes, so there is no later revision to compare.
  if (end == size) return cert;
  try {
    auto whole = load(size);
    cert.broken = breaks(*whole, *signed_revision, cert.level);
  } catch (const std::exception&) {
    // Here a failure counts against the document, unlike above: the certification is known to
    // exist, but the later content could not be shown to respect it.
    cert.broken = true;
  }
  return cert;
}

}  // namespace

std::optional<Certification> of_signature(std::string_view bytes, const std::array<int64_t, 4>& byte_range) {
  // Without the name in the bytes the answer comes before any parsing.
  if (bytes.find("/DocMDP") == std::string_view::npos) return std::nullopt;
  // The views handed to load stay valid because both QPDF objects are gone before certification_of
  // returns.
  return certification_of(bytes.size(), [&](uint64_t end) { return load(bytes.substr(0, static_cast<size_t>(end))); },
                          byte_range);
}

std::optional<Certification> of_signature_in_file(const std::string& path, uint64_t size,
                                                  const std::array<int64_t, 4>& byte_range) {
  // `size` sets where the document ends; file content beyond it is not read.
  return certification_of(size, [&](uint64_t end) { return load_file(path, end); }, byte_range);
}

}  // namespace kavro_desktop_lib::pdf::certification
