// What a new document made from a signed one keeps of its signatures: the
// fields, without their values and with nothing drawn in their boxes. Copied pages and rewritten files no longer
// match the bytes a signature covers, so a kept value would make every reader
// report the new document as tampered with; without one it is simply unsigned.
#pragma once

#include <string>

#include "src/util/result.h"

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace kavro_desktop_lib::pdf::signature_values {

// True for a signature field or one of its widgets (the field type is
// inherited from the ancestors).
bool is_signature_field(QPDFObjectHandle node);

// Removes the value (/V) of every signature field, reached from the form and
// from the pages' widgets, with the visible box of each (its widgets get an
// empty appearance), and what only refers to signatures: the catalog's
// /Perms (DocMDP, UR3) and /DSS, the form's /SigFlags. Everything else stays.
// True when anything was removed.
bool drop(QPDF& pdf);

// drop() for a document that a change to a file in place writes whole (it
// could not be appended as a revision); qpdf's error is the text.
Status drop_written_whole(QPDF& pdf);

// `bytes` with drop() applied, written back in full; unchanged when they
// carry no signature. The error text is qpdf's.
Result<std::string> drop_from(std::string bytes);

}  // namespace kavro_desktop_lib::pdf::signature_values
