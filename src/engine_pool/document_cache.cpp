#include "src/engine_pool/document_cache.h"

namespace kavro_desktop_lib::engine_pool {

namespace engine = kavro_pdf_engine;

engine::PdfiumResult<std::shared_ptr<const engine::Document>> DocumentCache::open(const engine::bindings::Pdfium& api,
                                                                                  const std::string& path) {
  const auto before = identify(path);
  if (before) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->id == *before) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().doc;
      }
  }
  auto doc = engine::Document::open_file(api, path);
  if (!doc.ok()) return doc.error();
  auto shared = std::make_shared<const engine::Document>(std::move(doc).value());
  // Kept only when the file opened is the one identified: a file replaced
  // in between is answered this once, never from the cache.
  if (before && identify(path) == before) {
    // An older version of the same file is not asked for again.
    entries_.remove_if([&](const Entry& e) { return e.id.device == before->device && e.id.inode == before->inode; });
    entries_.push_front(Entry{*before, shared});
    while (entries_.size() > max_) entries_.pop_back();
  }
  return shared;
}

DocumentCache& helper_documents() {
  static DocumentCache cache(4);
  return cache;
}

}  // namespace kavro_desktop_lib::engine_pool
