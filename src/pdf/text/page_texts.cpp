#include "src/pdf/text/page_texts.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include "src/engine_pool/document_cache.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/text/column_gaps.h"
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

// The pages a job reads: from `first + part` up to `end` (the page count
// when absent), every `parts`-th.
struct PageShare {
  int first = 0, end = -1, part = 0, parts = 1;

  static PageShare of(const json& job) {
    return {job.value("first", 0), job.value("end", -1), std::max(job.value("part", 0), 0),
            std::max(job.value("parts", 1), 1)};
  }
  int start() const { return std::max(first, 0) + part; }
  int stop(int pages) const { return end < 0 ? pages : std::min(end, pages); }
  // How many texts the share holds in a document of `pages` pages.
  size_t size(int pages) const { return static_cast<size_t>((std::max(stop(pages) - start(), 0) + parts - 1) / parts); }
  json to_json(Reading reading) const {
    return json{{"first", first}, {"end", end}, {"part", part}, {"parts", parts}, {"columns", reading == Reading::ColumnTabs}};
  }
};

// The page count and the texts of one share of the pages: one striped job
// per helper reads the whole document in one round with the work evenly
// spread and needs no page count beforehand; runs of pages read in order let
// a search stop once it has its hits.
KAVRO_HELPER_OP(page_texts, [](const json& job, const std::string&) -> pool::Frame {
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return pool::error_frame(detail::pdfium_unavailable());
  auto doc = pool::helper_documents().open(*api, job.at("path").get<std::string>());
  if (!doc) return pool::error_frame(detail::pdf_error(doc.error()));
  const int pages = doc.value()->page_count();
  const PageShare share = PageShare::of(job);
  const Reading reading = job.value("columns", false) ? Reading::ColumnTabs : Reading::Plain;
  pool::PageTexts texts;
  for (int i = share.start(); i < share.stop(pages); i += share.parts) texts.push_back(page_text(*api, *doc.value(), i, reading));
  std::string bytes;
  append_texts(bytes, texts);
  return pool::ok_frame(json{{"pages", pages}}, std::move(bytes));
});

struct ShareRead {
  int pages = 0;
  pool::PageTexts texts;
};

// A page_texts answer for `share`, or the reply to answer. A share that does
// not hold the pages its page count calls for, or whose count is not
// `pages` (when known: the file was replaced while it was read), answers the
// helper error, which asks to try again.
kavro_pdf_engine::Expected<ShareRead, Reply> share_of(std::optional<pool::Frame> answer, const PageShare& share,
                                                      int pages) {
  if (!answer) answer = pool::error_frame(KavroError::pdf(pool::kHelperCrashedText));
  Reply r = pool::reply_of(*answer);
  if (!r.ok) return r;
  auto texts = read_texts(answer->bytes);
  const int count = r.value.value("pages", -1);
  if (!texts || count < 0 || (pages >= 0 && count != pages) || texts->size() != share.size(count))
    return Reply{false, KavroError::pdf(pool::kHelperCrashedText).to_json()};
  return ShareRead{count, std::move(*texts)};
}

std::optional<pool::Frame> read_share(const std::string& path, const PageShare& share, Reading reading) {
  json args = share.to_json(reading);
  args["path"] = path;
  return pool::run_job("page_texts", std::move(args));
}

// Every page's text of `path`, read by kWholeReadHelpers helpers at once;
// the reply to answer as it is when a helper fails.
kavro_pdf_engine::Expected<std::shared_ptr<const pool::PageTexts>, Reply> read_all_texts(pool::Pool& p,
                                                                                        const std::string& path,
                                                                                        Reading reading) {
  const int parts = static_cast<int>(std::min(p.settings().helpers, kWholeReadHelpers));
  std::vector<std::future<std::optional<pool::Frame>>> jobs;
  for (int part = 0; part < parts; ++part)
    jobs.push_back(std::async(std::launch::async, [&path, part, parts, reading] {
      return read_share(path, PageShare{0, -1, part, parts}, reading);
    }));
  std::vector<pool::PageTexts> shares;
  std::optional<Reply> failed;
  int pages = -1;
  for (int part = 0; part < parts; ++part) {
    auto read = share_of(jobs[static_cast<size_t>(part)].get(), PageShare{0, -1, part, parts}, pages);
    if (!read.ok()) {
      if (!failed) failed = std::move(read).error();
      shares.emplace_back();
      continue;
    }
    pages = read->pages;
    shares.push_back(std::move(read->texts));
  }
  if (failed) return *failed;
  auto all = std::make_shared<pool::PageTexts>();
  all->reserve(static_cast<size_t>(std::max(pages, 0)));
  for (int i = 0; i < pages; ++i) all->push_back(std::move(shares[i % parts][i / parts]));
  return std::shared_ptr<const pool::PageTexts>(std::move(all));
}

// Pages read per job when they are read in order: small, so that a search
// that has its hits early leaves the rest of the document unread.
constexpr int kPagesPerRun = 4;
// Runs read before the page count is known, at once: a search whose hits
// are on the first pages (a common word) has them from this many runs, and
// leaves the other helpers idle; the runs after them go to every helper.
constexpr uint32_t kFirstRuns = 2;

PageShare run_share(uint32_t run) {
  return PageShare{static_cast<int>(run) * kPagesPerRun, static_cast<int>(run + 1) * kPagesPerRun, 0, 1};
}

// The texts read in order, handed to `take` as each run completes: the page
// count comes with the first answer, and the texts go to `all`.
class InOrderRead {
 public:
  InOrderRead(const std::string& path, const TakePage& take, pool::PageTexts& all)
      : path_(path), take_(take), all_(all) {}

  // Reads runs [first, end), at most `helpers` at once (a run past the
  // document's end reads nothing); false once `take` has enough or a run
  // failed.
  bool read(uint32_t first, uint32_t end, unsigned helpers) {
    if (first >= end) return true;
    engine_pool::spread_jobs(
        end - first,
        [&](uint32_t k) {
          json args = run_share(first + k).to_json(Reading::Plain);
          args["path"] = path_;
          return engine_pool::HelperJob{"page_texts", std::move(args), {}};
        },
        [&](uint32_t k, pool::Frame& answer) { return take_run(first + k, std::move(answer)); }, helpers);
    return !failed_ && !enough_;
  }

  // Read after read() returned, when no run is under way.
  int pages() const { return pages_; }
  const std::optional<Reply>& failed() const { return failed_; }
  bool enough() const { return enough_; }
  uint32_t completed() const { return completed_; }

 private:
  bool take_run(uint32_t run, pool::Frame answer) {
    std::lock_guard lock(mutex_);
    auto read = share_of(std::move(answer), run_share(run), pages_);
    ++completed_;
    if (!read.ok()) {
      if (!failed_) failed_ = std::move(read).error();
      return false;
    }
    if (pages_ < 0) {
      pages_ = read->pages;
      all_.resize(static_cast<size_t>(pages_));
    }
    const size_t at = static_cast<size_t>(run_share(run).first);
    for (size_t k = 0; k < read->texts.size(); ++k) {
      all_[at + k] = std::move(read->texts[k]);
      if (!take_(static_cast<uint32_t>(at + k), all_[at + k])) enough_ = true;
    }
    return !enough_;
  }

  const std::string& path_;
  const TakePage& take_;
  pool::PageTexts& all_;
  std::mutex mutex_;
  int pages_ = -1;  // until the first answer
  std::optional<Reply> failed_;
  bool enough_ = false;
  uint32_t completed_ = 0;
};

// Every run of pages in page order, the first kFirstRuns before the rest;
// once `take` has enough no run is started, and the runs under way finish,
// so the pages taken are always those before some page. Answers whether
// every page was read, with the texts in `all`.
kavro_pdf_engine::Expected<bool, Reply> read_runs(const std::string& path, const TakePage& take, pool::PageTexts& all) {
  InOrderRead reader(path, take, all);
  auto runs = [&] { return static_cast<uint32_t>((std::max(reader.pages(), 0) + kPagesPerRun - 1) / kPagesPerRun); };
  if (reader.read(0, kFirstRuns, kFirstRuns)) reader.read(kFirstRuns, runs(), engine_pool::kAllHelpers);
  if (const auto& failed = reader.failed()) return *failed;
  return !reader.enough() && reader.completed() == std::max(runs(), kFirstRuns);
}

}  // namespace

std::optional<kavro_pdf_engine::Expected<bool, Reply>> page_texts_in_order(const std::string& path, const TakePage& take) {
  pool::Pool* p = pool::shared();
  if (!p) return std::nullopt;
  const auto before = pool::identify(path);
  if (auto cached = before ? p->text_cache().find(*before) : nullptr) {
    for (size_t i = 0; i < cached->size(); ++i)
      if (!take(static_cast<uint32_t>(i), (*cached)[i])) return kavro_pdf_engine::Expected<bool, Reply>(false);
    return kavro_pdf_engine::Expected<bool, Reply>(true);
  }
  auto all = std::make_shared<pool::PageTexts>();
  auto whole = read_runs(path, take, *all);
  // Kept only when the file is the one that was read from start to end.
  if (whole.ok() && whole.value() && before && pool::identify(path) == before) p->text_cache().put(*before, std::move(all));
  return whole;
}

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
