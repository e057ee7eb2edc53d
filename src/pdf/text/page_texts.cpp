#include "src/pdf/text/page_texts.h"

#include <algorithm>
#include <future>
#include <vector>

#include "src/engine_pool/document_cache.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/convert/column_gaps.h"
#include "src/pdf/text/pdfium_text.h"

namespace kavro_desktop_lib::pdf::text {

using kavro_pdf_engine::bindings::PdfiumGuard;
using nlohmann::json;
namespace pool = engine_pool;
using commands::Reply;

std::optional<std::string> page_text(const kavro_pdf_engine::bindings::Pdfium& api,
                                     const kavro_pdf_engine::Document& doc, int index, Reading reading) {
  PdfiumGuard guard;
  auto page = doc.load_page(index);
  if (!page) return std::nullopt;
  auto tp = kavro_pdf_engine::TextPage::load(page.value());
  if (!tp) return std::nullopt;
  auto r = detail::page_text_rect(api, page->get(), tp->get());
  if (reading == Reading::Plain) return detail::bounded_text(api, tp->get(), r.left, r.top, r.right, r.bottom);
  const auto chars = detail::read_page_chars(api, tp->get());
  const auto tabs = convert::column_gaps(chars);
  return detail::text_in_rect(chars, r.left, r.bottom, r.right, r.top, &tabs);
}

namespace {

// Page texts on the channel: per page a u32 length (little-endian; all ones
// for a page without text) and the UTF-8 bytes.
constexpr uint32_t kNoText = 0xFFFFFFFFu;

void append_texts(std::string& out, const pool::PageTexts& texts) {
  for (const auto& t : texts) {
    uint32_t n = t ? static_cast<uint32_t>(t->size()) : kNoText;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    if (t) out += *t;
  }
}

std::optional<pool::PageTexts> read_texts(const std::string& in) {
  pool::PageTexts texts;
  size_t at = 0;
  while (at < in.size()) {
    if (in.size() - at < 4) return std::nullopt;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + k])) << (8 * k);
    at += 4;
    if (n == kNoText) {
      texts.emplace_back();
      continue;
    }
    if (in.size() - at < n) return std::nullopt;
    texts.emplace_back(in.substr(at, n));
    at += n;
  }
  return texts;
}

// The page count and the texts of the pages whose index is `part` modulo
// `parts`: one such job per helper reads the whole document in one round with
// the work evenly spread, and needs no page count beforehand.
KAVRO_HELPER_OP(page_texts, [](const json& job, const std::string&) -> pool::Frame {
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return pool::error_frame(detail::pdfium_unavailable());
  auto doc = pool::helper_documents().open(*api, job.at("path").get<std::string>());
  if (!doc) return pool::error_frame(detail::pdf_error(doc.error()));
  const int pages = doc.value()->page_count();
  const int parts = std::max(job.at("parts").get<int>(), 1);
  pool::PageTexts texts;
  for (int i = std::max(job.at("part").get<int>(), 0); i < pages; i += parts)
    texts.push_back(page_text(*api, *doc.value(), i, job.value("columns", false) ? Reading::ColumnTabs : Reading::Plain));
  std::string bytes;
  append_texts(bytes, texts);
  return pool::ok_frame(json{{"pages", pages}}, std::move(bytes));
});

// Every page's text of `path`, read by all the helpers at once; the reply to
// answer as it is when a helper fails. Shares of different page counts (the
// file was replaced while they were read) answer the helper error, which asks
// to try again.
kavro_pdf_engine::Expected<std::shared_ptr<const pool::PageTexts>, Reply> read_all_texts(pool::Pool& p,
                                                                                        const std::string& path,
                                                                                        Reading reading) {
  const int parts = static_cast<int>(p.settings().helpers);
  std::vector<std::future<std::optional<pool::Frame>>> jobs;
  for (int part = 0; part < parts; ++part)
    jobs.push_back(std::async(std::launch::async, [&path, part, parts, reading] {
      return pool::run_job("page_texts", json{{"path", path}, {"part", part}, {"parts", parts},
                                              {"columns", reading == Reading::ColumnTabs}});
    }));
  std::vector<pool::PageTexts> shares;
  std::optional<Reply> failed;
  int pages = -1;
  for (auto& job : jobs) {
    auto answer = job.get();
    if (!answer) answer = pool::error_frame(KavroError::pdf(pool::kHelperCrashedText));
    Reply r = pool::reply_of(*answer);
    auto texts = r.ok ? read_texts(answer->bytes) : std::nullopt;
    const int count = r.ok ? r.value.value("pages", -1) : -1;
    // Every share holds the pages its page count calls for.
    if (r.ok && (!texts || count < 0 || (pages >= 0 && count != pages) ||
                 texts->size() != static_cast<size_t>((count - static_cast<int>(shares.size()) + parts - 1) / parts)))
      r = Reply{false, KavroError::pdf(pool::kHelperCrashedText).to_json()};
    if (!r.ok) {
      if (!failed) failed = std::move(r);
      shares.emplace_back();
      continue;
    }
    pages = count;
    shares.push_back(std::move(*texts));
  }
  if (failed) return *failed;
  auto all = std::make_shared<pool::PageTexts>();
  all->reserve(static_cast<size_t>(std::max(pages, 0)));
  for (int i = 0; i < pages; ++i) all->push_back(std::move(shares[i % parts][i / parts]));
  return std::shared_ptr<const pool::PageTexts>(std::move(all));
}

}  // namespace

std::optional<kavro_pdf_engine::Expected<std::shared_ptr<const pool::PageTexts>, Reply>> page_texts_in_helpers(
    const std::string& path, Reading reading) {
  pool::Pool* p = pool::shared();
  if (!p) return std::nullopt;
  if (reading != Reading::Plain) return read_all_texts(*p, path, reading);
  const auto before = pool::identify(path);
  if (auto cached = before ? p->text_cache().find(*before) : nullptr) return cached;
  auto read = read_all_texts(*p, path, reading);
  if (!read.ok()) return read;
  // Kept only when the file is the one that was read from start to end.
  if (before && pool::identify(path) == before) p->text_cache().put(*before, read.value());
  return read;
}

}  // namespace kavro_desktop_lib::pdf::text
