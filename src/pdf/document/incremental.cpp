#define POINTERHOLDER_TRANSITION 4
#include "src/pdf/document/incremental.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/document/byte_ranges.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/file_windows.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/qpdf_file_io.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::incremental {

namespace {

using OH = QPDFObjectHandle;

bool is_ws(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The offset the file's last startxref names, and whether that section is a
// classic table.
std::optional<std::pair<uint64_t, bool>> last_xref(std::string_view b) {
  size_t at = b.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + 9;
  while (i < b.size() && is_ws(b[i])) ++i;
  uint64_t off = 0;
  auto res = std::from_chars(b.data() + i, b.data() + b.size(), off);
  if (res.ec != std::errc() || off >= b.size()) return std::nullopt;
  size_t j = static_cast<size_t>(off);
  while (j < b.size() && is_ws(b[j])) ++j;
  return std::make_pair(off, b.substr(j, 4) == "xref");
}

bool is_xref_stream_key(const std::string& k) {
  return k == "/Type" || k == "/W" || k == "/Index" || k == "/Length" || k == "/Filter" || k == "/DecodeParms" ||
         k == "/F" || k == "/FFilter" || k == "/FDecodeParms" || k == "/DL" || k == "/Prev" || k == "/XRefStm" || k == "/Size";
}

// Object number -> (generation, byte offset) of the objects a revision writes.
using XrefOffsets = std::map<int, std::pair<int, uint64_t>>;

// Calls each(first, count, begin, end) for every run of consecutive object
// numbers, the subsections a cross-reference table or stream lists.
template <class F>
void for_each_object_run(const XrefOffsets& offsets, F each) {
  for (auto it = offsets.begin(); it != offsets.end();) {
    auto run_end = it;
    int count = 0;
    while (run_end != offsets.end() && run_end->first == it->first + count) {
      ++run_end;
      ++count;
    }
    each(it->first, count, it, run_end);
    it = run_end;
  }
}

std::string raw_data(OH stream) {
  auto raw = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// A stream as it stands in a revision: its dictionary with a direct /Length
// (written by `unparse`) and its bytes as stored; bytes without a filter are
// Flate-compressed (a watermark's embedded face would otherwise go in whole).
std::string stream_body(OH stream, const std::function<std::string(OH)>& unparse = [](OH d) { return d.unparse(); }) {
  std::string data = raw_data(stream);
  OH dict = stream.getDict().shallowCopy();
  if (!dict.hasKey("/Filter") && data.size() > 64) {
    if (auto packed = document::flate_best(data); packed && packed->size() + 19 < data.size()) {
      data = std::move(*packed);
      dict.replaceKey("/Filter", OH::newName("/FlateDecode"));
      dict.removeKey("/DecodeParms");
    }
  }
  dict.replaceKey("/Length", OH::newInteger(static_cast<long long>(data.size())));
  return unparse(dict) + "\nstream\n" + data + "\nendstream";
}

// `o` as written, each indirect object it refers to under its number in
// `numbers`.
std::string unparse_renumbered(OH o, const std::map<QPDFObjGen, int>& numbers, bool top = true) {
  if (!top && o.isIndirect()) {
    auto it = numbers.find(o.getObjGen());
    return it == numbers.end() ? "null" : std::to_string(it->second) + " 0 R";
  }
  if (o.isArray()) {
    std::string out = "[";
    for (OH item : o.aitems()) out += " " + unparse_renumbered(item, numbers, false);
    return out + " ]";
  }
  if (o.isDictionary()) {
    std::string out = "<<";
    for (const auto& [key, value] : o.ditems())
      out += " " + OH::newName(key).unparse() + " " + unparse_renumbered(value, numbers, false);
    return out + " >>";
  }
  return o.unparse();
}

// A stream's dictionary less its /Length, which a writer may make direct.
std::string dict_less_length(OH stream) {
  OH dict = stream.getDict().shallowCopy();
  dict.removeKey("/Length");
  return dict.unparse();
}

// True when the edited object differs from the one the file holds.
bool changed(OH edited, OH original) {
  if (original.isNull() || edited.getTypeCode() != original.getTypeCode()) return true;
  if (!edited.isStream()) return edited.unparseResolved() != original.unparseResolved();
  if (dict_less_length(edited) != dict_less_length(original)) return true;
  return raw_data(edited) != raw_data(original);
}

// The file's own sections: a revision never writes over them, or the
// objects an object stream holds would be lost.
bool is_section_stream(OH original) {
  if (!original.isStream()) return false;
  OH type = original.getDict().getKey("/Type");
  return type.isNameAndEquals("/XRef") || type.isNameAndEquals("/ObjStm");
}

// `bytes` with `objects` appended as one revision whose trailer is that of
// `edited`; nothing when the file names no usable last section.
std::optional<std::string> with_revision(std::string bytes, QPDF& edited, const RevisionObjects& objects) {
  if (objects.empty()) return bytes;
  auto appended = revision(bytes, edited.getTrailer(), edited.getPDFVersion(), objects, 0);
  if (!appended) return std::nullopt;
  bytes.append(*appended);
  return bytes;
}

// True when qpdf reads every object the cross-reference lists without a
// word: one it misplaces is read as null with a warning, never an error.
bool reads_every_object(QPDF& q) {
  const size_t before = q.numWarnings();
  for (OH obj : q.getAllObjects()) (void)obj.getTypeCode();
  return q.numWarnings() == before;
}

// The file as qpdf reads it without repairs; nothing when that misses an
// object (see reads_every_object) and only a repair would find it. qpdf's
// errors (a password, a cross-reference it cannot read) are thrown.
std::unique_ptr<QPDF> load_as_it_lies(const std::function<void(QPDF&)>& process) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->setAttemptRecovery(false);
  process(*q);
  if (!q->isEncrypted() && !reads_every_object(*q)) return nullptr;
  // The same page-tree walk as the edit's, so whatever it settles in the
  // tree is settled alike in both copies and counts as no change.
  q->getAllPages();
  return q;
}

std::unique_ptr<QPDF> load_as_it_lies(const std::string& bytes, const std::string& description) {
  return load_as_it_lies([&](QPDF& q) { q.processMemoryFile(description.c_str(), bytes.data(), bytes.size()); });
}

// The offset the last startxref of the file names, and whether a classic
// table stands there: read from the file's end, the whole file scanned
// only when its last megabyte names none.
std::optional<std::pair<uint64_t, bool>> last_xref_in_file(const file_windows::FileWindows& file) {
  const uint64_t size = file.size();
  constexpr uint64_t kTail = 1 << 20;
  std::optional<uint64_t> at;
  auto tail = file.read(size > kTail ? size - kTail : 0, kTail);
  if (!tail.ok()) return std::nullopt;
  if (size_t k = tail->rfind("startxref"); k != std::string::npos) at = (size > kTail ? size - kTail : 0) + k;
  if (!at) {
    auto scanned = file.scan(9, [&](std::string_view w, uint64_t offset, size_t limit) {
      for (size_t k = w.find("startxref"); k != std::string_view::npos && k < limit; k = w.find("startxref", k + 1))
        at = offset + k;
    });
    if (!scanned.ok() || !at) return std::nullopt;
  }
  auto after = file.read(*at, 64);
  if (!after.ok()) return std::nullopt;
  size_t i = 9;
  while (i < after->size() && is_ws((*after)[i])) ++i;
  uint64_t off = 0;
  auto res = std::from_chars(after->data() + i, after->data() + after->size(), off);
  if (res.ec != std::errc() || off >= size) return std::nullopt;
  auto there = file.read(off, 64);
  if (!there.ok()) return std::nullopt;
  size_t j = 0;
  while (j < there->size() && is_ws((*there)[j])) ++j;
  return std::make_pair(off, there->substr(j, 4) == "xref");
}

}  // namespace

RevisionObjects renumbered_objects(const std::vector<QPDFObjectHandle>& roots, int first,
                                   std::map<QPDFObjGen, int>& numbers) {
  std::vector<OH> found, todo(roots.rbegin(), roots.rend());
  // Numbers first: a reference may point ahead to an object not yet found.
  while (!todo.empty()) {
    OH o = todo.back();
    todo.pop_back();
    if (o.isIndirect()) {
      if (numbers.count(o.getObjGen())) continue;
      numbers[o.getObjGen()] = first + static_cast<int>(found.size());
      found.push_back(o);
    }
    OH inner = o.isStream() ? o.getDict() : o;
    std::vector<OH> kids;
    if (inner.isArray())
      for (OH item : inner.aitems()) kids.push_back(item);
    if (inner.isDictionary())
      for (const auto& [key, value] : inner.ditems()) kids.push_back(value);
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
  }
  RevisionObjects objects;
  auto unparse = [&](OH d) { return unparse_renumbered(d, numbers); };
  for (OH o : found)
    objects[numbers[o.getObjGen()]] = {0, o.isStream() ? stream_body(o, unparse) : unparse(o)};
  return objects;
}

std::vector<QPDFObjectHandle> changed_objects(QPDF& later, QPDF& earlier) {
  std::vector<OH> out;
  for (OH obj : later.getAllObjects()) {
    OH was = earlier.getObject(obj.getObjGen());
    if (!is_section_stream(was) && !is_section_stream(obj) && changed(obj, was)) out.push_back(obj);
  }
  return out;
}

namespace {

// The objects of `edited` that `original` does not hold as they are, ready
// for a revision; object numbers are shared by the two.
RevisionObjects changes(QPDF& edited, QPDF& original) {
  RevisionObjects objects;
  for (OH obj : changed_objects(edited, original)) {
    QPDFObjGen og = obj.getObjGen();
    objects[og.getObj()] = {og.getGen(), obj.isStream() ? stream_body(obj) : obj.unparseResolved()};
  }
  return objects;
}

}  // namespace

std::optional<std::string> revision(std::string_view input, QPDFObjectHandle trailer, const std::string& version,
                                    const RevisionObjects& objects, long long min_size) {
  auto xref = last_xref(input);
  if (!xref) return std::nullopt;
  return revision_after({input.size(), !input.empty() && input.back() == '\n', xref->first, xref->second}, trailer,
                        version, objects, min_size);
}

std::string revision_after(const RevisionBase& base, QPDFObjectHandle trailer, const std::string& version,
                           const RevisionObjects& objects, long long min_size) {
  const std::optional<std::pair<uint64_t, bool>> xref = std::make_pair(base.xref, base.xref_table);

  // The previous trailer's entries, less those of the section itself.
  std::string trailer_entries;
  for (const std::string& key : trailer.getKeys()) {
    if (is_xref_stream_key(key)) continue;
    trailer_entries += " " + key + " " + trailer.getKey(key).unparse();
  }
  long long size = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
  long long new_size = std::max(size, min_size);
  if (!objects.empty()) new_size = std::max<long long>(new_size, objects.rbegin()->first + 1LL);

  // The revision starts with an LF when the input does not end with one.
  std::string rev = base.ends_with_newline ? "" : "\n";
  rev += "%PDF-" + version + "\n%\xBB\xAD\xC0\xDE\n";
  XrefOffsets offsets;
  for (const auto& [num, obj] : objects) {
    offsets[num] = {obj.first, base.size + rev.size()};
    rev += std::to_string(num) + " " + std::to_string(obj.first) + " obj\n" + obj.second + "\nendobj\n";
  }
  auto offset_of_rev = [&]() -> uint64_t { return base.size + rev.size(); };
  if (xref->second) {
    uint64_t xref_at = offset_of_rev();
    rev += "xref\n";
    for_each_object_run(offsets, [&](int first, int count, auto it, auto run_end) {
      rev += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (; it != run_end; ++it) {
        char line[32];
        snprintf(line, sizeof line, "%010llu %05d n\r\n", static_cast<unsigned long long>(it->second.second), it->second.first);
        rev += line;
      }
    });
    rev += "trailer\n<< /Size " + std::to_string(new_size) + trailer_entries + " /Prev " + std::to_string(xref->first) +
           " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF";
  } else {
    int xref_id = static_cast<int>(new_size);
    new_size = xref_id + 1LL;
    uint64_t xref_at = offset_of_rev();
    offsets[xref_id] = {0, xref_at};
    int width_bytes = 4;
    while (width_bytes < 8 && (xref_at >> (8 * width_bytes)) != 0) ++width_bytes;
    std::string data, index;
    for_each_object_run(offsets, [&](int first, int count, auto it, auto run_end) {
      index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
      for (; it != run_end; ++it) {
        data.push_back('\x01');
        for (int b = width_bytes - 1; b >= 0; --b) data.push_back(static_cast<char>((it->second.second >> (8 * b)) & 0xff));
        data.push_back(static_cast<char>((it->second.first >> 8) & 0xff));
        data.push_back(static_cast<char>(it->second.first & 0xff));
      }
    });
    rev += std::to_string(xref_id) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(new_size) + " /W [1 " +
           std::to_string(width_bytes) + " 2] /Index [" + index + "] /Length " + std::to_string(data.size()) + trailer_entries +
           " /Prev " + std::to_string(xref->first) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(xref_at) + "\n%%EOF";
  }
  return rev;
}

bool has_signatures(std::string_view bytes) { return !sign::find_byte_range_arrays(bytes).empty(); }

bool can_append(const std::string& bytes) {
  if (!last_xref(bytes)) return false;
  try {
    auto q = load_as_it_lies(bytes, "PDF firmato");
    return q && !q->isEncrypted();
  } catch (const std::exception&) {
    return false;
  }
}

bool can_append_file(const std::string& path) {
  auto file = file_windows::FileWindows::open(path);
  if (!file.ok() || !last_xref_in_file(*file)) return false;
  try {
    auto source = qpdf_file_io::file_source(path);
    if (!source.ok()) return false;
    auto q = load_as_it_lies([&](QPDF& pdf) { pdf.processInputSource(source.value()); });
    return q && !q->isEncrypted();
  } catch (const std::exception&) {
    return false;
  }
}

Result<bool> file_has_signatures(const std::string& path) {
  KAVRO_TRY(auto file, file_windows::FileWindows::open(path));
  KAVRO_TRY(auto found, sign::find_byte_range_arrays(file));
  return !found.arrays.empty();
}

SignedInput signed_input(const std::string& bytes) {
  SignedInput in;
  in.is_signed = has_signatures(bytes);
  in.can_append = in.is_signed && can_append(bytes);
  return in;
}

Result<std::optional<std::string>> edit_incrementally(std::string bytes, const std::string& description,
                                                      const std::function<Status(QPDF&)>& edit) {
  try {
    std::unique_ptr<QPDF> original, edited;
    try {
      original = load_as_it_lies(bytes, description);
      edited = load_as_it_lies(bytes, description);
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password)
        return KavroError::pdf("Il PDF firmato è protetto da password: rimuovi la protezione prima di modificarlo");
      return std::optional<std::string>();
    }
    if (!original || !edited) return std::optional<std::string>();
    if (edited->isEncrypted())
      return KavroError::pdf("Il PDF firmato è protetto da password: rimuovi la protezione prima di modificarlo");
    KAVRO_CHECK(output_check::pages_of(*edited, description));
    KAVRO_CHECK(edit(*edited));

    return with_revision(std::move(bytes), *edited, changes(*edited, *original));
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

Result<std::optional<std::string>> append_rewritten(std::string bytes, const std::string& rewritten,
                                                    const std::string& description) {
  try {
    std::unique_ptr<QPDF> original, edited;
    try {
      original = load_as_it_lies(bytes, description);
      edited = load_as_it_lies(rewritten, description);
    } catch (const QPDFExc&) {
      return std::optional<std::string>();
    }
    if (!original || !edited || original->isEncrypted()) return std::optional<std::string>();
    return with_revision(std::move(bytes), *original, changes(*edited, *original));
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

Result<std::optional<Revision>> update_if_signed(const std::string& path, const std::string& output,
                                                 const std::function<Status(QPDF&)>& edit) {
  // Not a PDF, so not a signed one: never read.
  if (!document::has_pdf_header(path)) return std::optional<Revision>();
  // An unsigned file, the usual case, is scanned through a small buffer.
  auto is_signed = file_has_signatures(path);
  if (!is_signed.ok()) return KavroError::pdf(is_signed.error().message());
  if (!is_signed.value()) return std::optional<Revision>();
  auto opened = file_windows::FileWindows::open(path);
  if (!opened.ok()) return KavroError::pdf(opened.error().message());
  auto file = std::make_shared<const file_windows::FileWindows>(std::move(opened).value());
  // The file is read as qpdf asks, from memory only when the output is the
  // file itself; the revision is appended to a copy made through a small
  // buffer, never to the whole file in memory.
  std::string bytes;
  std::function<void(QPDF&)> process;
  if (fs_util::same_file(path, output)) {
    KAVRO_TRY(auto whole, file->read(0, file->size()));
    bytes = std::move(whole);
    process = [&](QPDF& q) { q.processMemoryFile(path.c_str(), bytes.data(), bytes.size()); };
  } else {
    process = [&](QPDF& q) {
      auto source = qpdf_file_io::file_source(path);
      if (!source.ok()) throw std::runtime_error(source.error().message());
      q.processInputSource(source.value());
    };
  }
  try {
    std::unique_ptr<QPDF> original, edited;
    try {
      original = load_as_it_lies(process);
      edited = load_as_it_lies(process);
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password)
        return KavroError::pdf("Il PDF firmato è protetto da password: rimuovi la protezione prima di modificarlo");
      return std::optional<Revision>();
    }
    if (!original || !edited) return std::optional<Revision>();
    if (edited->isEncrypted())
      return KavroError::pdf("Il PDF firmato è protetto da password: rimuovi la protezione prima di modificarlo");
    KAVRO_CHECK(edit(*edited));
    RevisionObjects objects = changes(*edited, *original);
    Revision out{file, file->size(), ""};
    if (objects.empty()) return std::optional<Revision>(std::move(out));
    auto xref = last_xref_in_file(*file);
    if (!xref) return std::optional<Revision>();
    KAVRO_TRY(std::string last, file->read(file->size() - std::min<uint64_t>(file->size(), 1), 1));
    out.appended = revision_after({file->size(), last == "\n", xref->first, xref->second}, edited->getTrailer(),
                                  edited->getPDFVersion(), objects, 0);
    return std::optional<Revision>(std::move(out));
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

Status write_revision(const Revision& revision, const std::string& output, mode_t most_open,
                      const fs_util::Verify& verify) {
  KAVRO_TRY(auto file, fs_util::AtomicFile::create(output, most_open));
  std::optional<KavroError> failed;
  KAVRO_CHECK(revision.file->feed(0, revision.size, [&](std::string_view piece) {
    if (failed) return;
    if (auto w = file.write(piece); !w.ok()) failed = w.error();
  }));
  if (failed) return *failed;
  KAVRO_CHECK(file.write(revision.appended));
  return file.commit(true, verify);
}

Result<std::optional<std::string>> update_if_signed(const std::string& path, const std::function<Status(QPDF&)>& edit) {
  // Not a PDF, so not a signed one: never read whole.
  if (!document::has_pdf_header(path)) return std::optional<std::string>();
  // An unsigned file, the usual case, is scanned through a small buffer and
  // never read whole.
  auto is_signed = file_has_signatures(path);
  if (!is_signed.ok()) return KavroError::pdf(is_signed.error().message());
  if (!is_signed.value()) return std::optional<std::string>();
  auto bytes = fs_util::read_file(path);
  if (!bytes.ok()) return KavroError::pdf(bytes.error().message());
  if (!has_signatures(bytes.value())) return std::optional<std::string>();
  return edit_incrementally(std::move(bytes).value(), path, edit);
}

}  // namespace kavro_desktop_lib::pdf::incremental
