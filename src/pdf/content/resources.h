// The resources helper: a page's resource dictionaries as the page tree
// inherits them, the page's own dictionary for writing, and resource names
// that never replace what is already there. Watermarks, flattening,
// signatures, redaction and the text-edit fallback add their fonts, graphics
// states, images and forms through here, so a second run keeps the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::annotations {

// Add `source`'s entries to `target` (both dictionaries; `target` changes in
// place). A source value that is a dictionary is merged one level deep into
// the target's dictionary under the same key (an equal inner key is
// replaced, a new one appended); any other value replaces the target's.
// When the target holds a reference to a dictionary under such a key, that
// key gets a merged direct copy, so the shared object (and every page that
// uses it) stays as it was. Callers that must not replace names pick them
// with unique_resource_name first.
void merge_dict_entries(QPDFObjectHandle target, QPDFObjectHandle source);

// The /Resources dictionaries that apply to `page`, nearest first: the
// page's own (when it is a dictionary), then each ancestor's in the page
// tree. Cycles in /Parent are cut.
std::vector<QPDFObjectHandle> inherited_resource_chain(QPDFObjectHandle page);

// The resources the page uses: its own /Resources, else the nearest
// ancestor's, else null.
QPDFObjectHandle effective_resources(QPDFObjectHandle page);

// The page's own resource dictionary, ready to receive new entries. A page
// without one (or whose /Resources is not a dictionary) first gets a shallow
// copy of the dictionary it inherits, or an empty one, as a direct entry.
// A /Resources that is a reference is returned as that referenced object.
QPDFObjectHandle page_resources_for_write(QPDFObjectHandle page);

// A resource dictionary that belongs to `holder` (a page, or a form's
// stream dictionary) alone, for changes that must not reach other users: a
// direct /Resources is returned as it is; a referenced one, or for a holder
// without its own the `inherited` one, is shallow-copied onto the holder
// first (an empty dictionary when there is nothing to copy).
QPDFObjectHandle own_resources(QPDFObjectHandle holder, QPDFObjectHandle inherited);

// A name under `resources` /`category` (e.g. "/Font", "/ExtGState") that is
// not used yet: `preferred` itself when free, else its stem (trailing digits
// removed) followed by 2, 3, ... ("KavroFlatGS1" -> "KavroFlatGS2",
// "KavroWmGs" -> "KavroWmGs2"). Names come back without the slash.
std::string unique_resource_name(QPDFObjectHandle resources, std::string_view category, std::string_view preferred);

// Put `value` under `resources` /`category` with a unique name (as above)
// and return the name chosen (without the slash). The category dictionary
// is created when missing; a category that is a reference becomes a direct
// copy first, so other pages sharing it are not changed.
std::string add_unique_resource(QPDFObjectHandle resources, std::string_view category, std::string_view preferred,
                                QPDFObjectHandle value);

}  // namespace kavro_desktop_lib::pdf::annotations
