/*
 * Searches the category's dictionary for an indirect entry with the object and generation number
 * of `value`; without a match, add_unique_resource does the naming.
 */
#include "src/pdf/content/added_resources.h"

#include "src/pdf/content/resources.h"

namespace kavro_desktop_lib::pdf::annotations {

std::string shared_resource_name(QPDFObjectHandle resources, std::string_view category, std::string_view preferred,
                                 QPDFObjectHandle value) {
  // Null when the category is absent, which skips the search.
  QPDFObjectHandle dict = resources.getKey(std::string(category));
  if (dict.isDictionary())
    for (auto& [key, v] : dict.ditems())
      if (v.isIndirect() && v.getObjGen() == value.getObjGen()) return key.substr(1);
  return add_unique_resource(resources, category, preferred, value);
}

}  // namespace kavro_desktop_lib::pdf::annotations
