// Certified documents: a certification signature (DocMDP, named by the
// catalog's /Perms) states which later changes keep it valid: 1 none, 2 form
// filling and signing, 3 those and annotations. This module reads the level
// and judges the revisions appended after the certified one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::pdf::certification {

struct Certification {
  int level = 2;        // the /P of its DocMDP transform parameters
  bool broken = false;  // a later revision makes a change the level forbids
};

// The certification that the signature with `byte_range` makes, when the
// revision it signs names it in /Perms /DocMDP; nothing for any other
// signature (or an unreadable revision). A later part of the file that
// cannot be read counts as breaking it: nothing says it keeps to the level.
std::optional<Certification> of_signature(std::string_view bytes, const std::array<int64_t, 4>& byte_range);
// The same for the file at `path` of `size` bytes, read from the file as the
// object model asks (the caller found "/DocMDP" in it).
std::optional<Certification> of_signature_in_file(const std::string& path, uint64_t size,
                                                  const std::array<int64_t, 4>& byte_range);

}  // namespace kavro_desktop_lib::pdf::certification
