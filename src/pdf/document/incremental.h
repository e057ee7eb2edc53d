// Incremental updates: a change written as one revision after a file's
// unchanged bytes (its objects, a cross-reference section of the kind the
// file's last one is, and a trailer with /Prev), so that every earlier
// revision, and each signature over one, stays as it was. Signing writes its
// objects this way; annotation flattening and watermarks use it for a file
// that carries signatures.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include <sys/types.h>

#include "src/util/fs_util.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::file_windows {
class FileWindows;
}

namespace kavro_desktop_lib::pdf::incremental {

// Object number -> (generation, what stands between "obj" and "endobj").
using RevisionObjects = std::map<int, std::pair<int, std::string>>;

// The bytes of one revision to append to `input`: `objects`, a
// cross-reference table or stream (as the file's last section is) and a
// trailer carrying `trailer`'s entries (those of the section itself aside)
// with /Prev. /Size is at least `min_size`. Nothing when `input` names no
// usable last cross-reference section.
std::optional<std::string> revision(std::string_view input, QPDFObjectHandle trailer, const std::string& version,
                                    const RevisionObjects& objects, long long min_size);
// What a revision follows: the file's size, whether its last byte is an LF,
// and where its last cross-reference section stands (a classic table or not).
struct RevisionBase {
  uint64_t size = 0;
  bool ends_with_newline = false;
  uint64_t xref = 0;
  bool xref_table = false;
};
// revision() for a file known by its RevisionBase.
std::string revision_after(const RevisionBase& base, QPDFObjectHandle trailer, const std::string& version,
                           const RevisionObjects& objects, long long min_size);

// The indirect objects reachable from `roots`, which belong to a document
// of their own, made ready for a revision of another file: numbered from
// `first` on, in the order found, their references renumbered alike.
// `numbers` gets each object's new number by its number in its document.
RevisionObjects renumbered_objects(const std::vector<QPDFObjectHandle>& roots, int first,
                                   std::map<QPDFObjGen, int>& numbers);

// The objects `later` holds that `earlier` does not hold as they are (new,
// or changed under the same number), the file's own cross-reference and
// object streams aside.
std::vector<QPDFObjectHandle> changed_objects(QPDF& later, QPDF& earlier);

// True when the file's bytes carry a signature (a /ByteRange array).
bool has_signatures(std::string_view bytes);

// True when a revision can be appended to the file: qpdf reads it as it lies,
// without repairing its cross-reference, and it is not encrypted. A signed
// file that fails this cannot keep its signatures through a change.
bool can_append(const std::string& bytes);

// The same for the file at `path`, read from the file as the object model
// asks for it (never whole).
bool can_append_file(const std::string& path);

// Whether the file at `path` carries a signature, scanned through a bounded
// buffer; the system's read error otherwise.
Result<bool> file_has_signatures(const std::string& path);

// What a writer that changes a file in place must know of it first.
struct SignedInput {
  bool is_signed = false;   // the file carries signatures
  bool can_append = false;  // and a revision can be appended to it
  // The change goes in as a revision; otherwise a signed file is written
  // whole and keeps no signature value.
  bool appends() const { return is_signed && can_append; }
};
SignedInput signed_input(const std::string& bytes);

// For a signed file: loads `bytes` as they lie (no recovery), lets `edit`
// change the document, and answers the file with every object the edit
// added or changed appended as one revision. Nothing when the file cannot be
// updated so because qpdf cannot read it without repairs (the caller then
// rewrites it whole). An encrypted file is refused: objects added to it would
// have to be encrypted. The edit's error is the answer.
Result<std::optional<std::string>> edit_incrementally(std::string bytes, const std::string& description,
                                                      const std::function<Status(QPDF&)>& edit);

// For a signed file: `rewritten`, a full copy of it that a writer keeping
// every object's number made after a change (PDFium's save does), turned into
// a revision appended to `bytes` that holds the objects it added or changed.
// Nothing when either cannot be read as it lies, or the file is encrypted.
Result<std::optional<std::string>> append_rewritten(std::string bytes, const std::string& rewritten,
                                                    const std::string& description);

// The file at `path` with `edit` appended as a revision when it carries
// signatures (edit_incrementally); nothing when it carries none or cannot be
// updated so, and the caller rewrites it whole as for any other file.
Result<std::optional<std::string>> update_if_signed(const std::string& path, const std::function<Status(QPDF&)>& edit);

// A revision to append to a file: the file (kept open, so the copy is of
// the bytes that were read) and what follows its first `size` bytes.
struct Revision {
  std::shared_ptr<const file_windows::FileWindows> file;
  uint64_t size = 0;
  std::string appended;
};
// update_if_signed for a job that writes `output`: the file is read as qpdf
// asks (from memory only when `output` is the file itself) and the answer
// holds the revision alone, for write_revision.
Result<std::optional<Revision>> update_if_signed(const std::string& path, const std::string& output,
                                                 const std::function<Status(QPDF&)>& edit);
// Writes the file's bytes, copied through a small buffer, and the revision
// after them over `output` (temporary file, `verify`, fsync, rename), never
// more open than `most_open`.
Status write_revision(const Revision& revision, const std::string& output, mode_t most_open,
                      const fs_util::Verify& verify = {});

}  // namespace kavro_desktop_lib::pdf::incremental
