/*
 * Finds, copies and extends the resource dictionaries of pages and forms. Lookups climb from a
 * page along /Parent, while the functions that hand out a dictionary for writing attach any new
 * one to its holder first, so later entries land in the document. Handles share the object they
 * refer to, so a by-value parameter still changes the caller's dictionary. A qpdf shallow copy
 * clones direct values but keeps references, so a referenced category stays shared until it is
 * copied itself.
 */
#include "src/pdf/content/resources.h"

#include <set>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

std::string with_slash(std::string_view n) {
  std::string s;
  if (n.empty() || n.front() != '/') s += '/';
  s += n;
  return s;
}

// A direct dictionary to write into, in place of `parent`[key]; creates it
// when missing and copies a referenced one.
QPDFObjectHandle own_subdict(QPDFObjectHandle parent, const std::string& key) {
  // A missing key reads as null, so it takes the same path as a value of the wrong type: both are
  // replaced by an empty dictionary.
  auto cur = parent.getKey(key);
  if (cur.isDictionary()) {
    if (!cur.isIndirect()) return cur;
    auto copy = cur.shallowCopy();
    parent.replaceKey(key, copy);
    return copy;
  }
  auto fresh = QPDFObjectHandle::newDictionary();
  parent.replaceKey(key, fresh);
  return fresh;
}

}  // namespace

void merge_dict_entries(QPDFObjectHandle target, QPDFObjectHandle source) {
  if (!target.isDictionary() || !source.isDictionary()) return;
  for (const auto& key : source.getKeys()) {
    auto value = source.getKey(key);
    auto existing = target.getKey(key);
    if (value.isDictionary() && existing.isDictionary()) {
      // A direct dictionary is edited through its shared handle and needs no storing back; only
      // the copy of a referenced one must be put into the target afterwards.
      auto inner = existing.isIndirect() ? existing.shallowCopy() : existing;
      // Direct values are copied so that source and target never share one editable object;
      // references stay references.
      for (const auto& k : value.getKeys()) inner.replaceKey(k, value.getKey(k).isIndirect() ? value.getKey(k) : value.getKey(k).shallowCopy());
      if (existing.isIndirect()) target.replaceKey(key, inner);
    } else {
      target.replaceKey(key, value.isIndirect() ? value : value.shallowCopy());
    }
  }
}

std::vector<QPDFObjectHandle> inherited_resource_chain(QPDFObjectHandle page) {
  std::vector<QPDFObjectHandle> chain;
  std::set<QPDFObjGen> seen;
  auto node = page;
  for (int depth = 0; node.isDictionary() && depth < 256; ++depth) {
    // Direct nodes have no object number to remember, so the depth limit is what ends a walk that
    // the set cannot cut.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    auto res = node.getKey("/Resources");
    if (res.isDictionary()) chain.push_back(res);
    node = node.getKey("/Parent");
  }
  return chain;
}

QPDFObjectHandle effective_resources(QPDFObjectHandle page) {
  auto chain = inherited_resource_chain(page);
  return chain.empty() ? QPDFObjectHandle::newNull() : chain.front();
}

QPDFObjectHandle page_resources_for_write(QPDFObjectHandle page) {
  auto own = page.getKey("/Resources");
  if (own.isDictionary()) return own;
  QPDFObjectHandle inherited;
  auto parent = page.getKey("/Parent");
  if (parent.isDictionary()) inherited = effective_resources(parent);
  // Copied because entries added to the ancestor's own dictionary would show up on every page that
  // inherits it.
  auto fresh = inherited.isInitialized() && inherited.isDictionary() ? inherited.shallowCopy()
                                                                     : QPDFObjectHandle::newDictionary();
  page.replaceKey("/Resources", fresh);
  return fresh;
}

QPDFObjectHandle own_resources(QPDFObjectHandle holder, QPDFObjectHandle inherited) {
  auto own = holder.getKey("/Resources");
  if (own.isDictionary() && !own.isIndirect()) return own;
  QPDFObjectHandle source = own.isDictionary() ? own : inherited;
  auto fresh = source.isInitialized() && source.isDictionary() ? source.shallowCopy() : QPDFObjectHandle::newDictionary();
  holder.replaceKey("/Resources", fresh);
  return fresh;
}

std::string unique_resource_name(QPDFObjectHandle resources, std::string_view category, std::string_view preferred) {
  QPDFObjectHandle cat = resources.isDictionary() ? resources.getKey(with_slash(category)) : QPDFObjectHandle::newNull();
  auto taken = [&](const std::string& n) { return cat.isDictionary() && cat.hasKey("/" + n); };
  std::string first(preferred);
  if (!taken(first)) return first;
  // With "GS17" taken the stem is "GS" and the search starts at "GS2", not "GS18". A name made
  // only of digits leaves an empty stem, giving "2", "3" and so on.
  std::string stem = first;
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
  for (unsigned n = 2;; ++n) {
    std::string candidate = stem + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

std::string add_unique_resource(QPDFObjectHandle resources, std::string_view category, std::string_view preferred,
                                QPDFObjectHandle value) {
  std::string n = unique_resource_name(resources, category, preferred);
  // Copying a referenced category keeps its keys, so the name chosen above is still free here.
  auto cat = own_subdict(resources, with_slash(category));
  cat.replaceKey("/" + n, value);
  return n;
}

}  // namespace kavro_desktop_lib::pdf::annotations
