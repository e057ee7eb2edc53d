// Naming the objects a run adds to many pages at once (one font, one
// graphics state shared by every page): a page whose resources already name
// the object (pages sharing one resources dictionary) reuses that name, any
// other page gets a new name that replaces nothing.
#pragma once

#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::annotations {

// The name (without the slash) under which `value`, an indirect object,
// stands in `resources`/`category` after the call.
std::string shared_resource_name(QPDFObjectHandle resources, std::string_view category, std::string_view preferred,
                                 QPDFObjectHandle value);

}  // namespace kavro_desktop_lib::pdf::annotations
