// The documents an engine helper keeps open between jobs, so that the page
// jobs of one document open it once and PDFium's page lookups (which walk the
// page tree up to the page asked for) are done once, not on every job.
// Keyed by the file's identity as the page-text cache is: a file that
// changed, or another file renamed over the path, is opened anew. Only
// documents opened without a password are kept; the least recently used one
// is closed once the bound is passed.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "engine/handles.h"
#include "src/engine_pool/page_text_cache.h"

namespace kavro_desktop_lib::engine_pool {

class DocumentCache {
 public:
  explicit DocumentCache(size_t max_documents) : max_(max_documents) {}

  // The open document of the file at `path`: the kept one when the file is
  // unchanged, otherwise opened now (and kept when the file stayed the same
  // while it was opened). The error is Document::open_file's. Call with the
  // PDFium lock held or from the helper's single job thread.
  kavro_pdf_engine::PdfiumResult<std::shared_ptr<const kavro_pdf_engine::Document>> open(
      const kavro_pdf_engine::bindings::Pdfium& api, const std::string& path);

  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    FileIdentity id;
    std::shared_ptr<const kavro_pdf_engine::Document> doc;
  };
  size_t max_;
  std::list<Entry> entries_;  // most recent first
};

// The cache of this helper process (4 documents).
DocumentCache& helper_documents();

}  // namespace kavro_desktop_lib::engine_pool
