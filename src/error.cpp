/*
 * Builds errors in two forms, plain variants whose code equals their kind and coded ones with
 * their own kind and code, and converts both to and from JSON. The kind and code of a coded error
 * are bare pointers, so whatever they point at must outlive the error. Parsing therefore stores
 * received texts in a static set before pointing at them.
 */
#include "src/error.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace kavro_desktop_lib::error {

KavroError KavroError::invalid_page(uint32_t page) {
  // The text stays empty here, since message() formats the page number itself.
  KavroError e(Variant::InvalidPage, {});
  e.page_ = page;
  return e;
}

KavroError KavroError::engine(const kavro_pdf_engine::PdfEngineError& e) {
  if (e.kind() != kavro_pdf_engine::PdfEngineError::Kind::InvalidPageIndex) return pdf(e.display());
  // The engine's index counts from 0: index 4 in a document of 3 pages gives page 5 and pageCount
  // 3. Widening before the addition keeps the sum in 64 bits.
  return page_past_end(e.display(), uint64_t(e.page_index()) + 1, e.page_count());
}

KavroError KavroError::page_past_end(std::string message, uint64_t page, uint64_t page_count) {
  KavroError out("pdf", "invalid_page_index", std::move(message));
  // The nested braces become a JSON object, not an array, because each inner pair starts with a
  // string.
  out.with_details({{"page", page}, {"pageCount", page_count}});
  return out;
}

KavroError KavroError::pdf_coded(const char* code, std::string message) {
  return KavroError("pdf", code, std::move(message));
}
KavroError KavroError::auth_coded(const char* code, std::string message) {
  return KavroError("auth", code, std::move(message));
}
KavroError KavroError::ai_coded(const char* code, std::string message) {
  return KavroError("ai", code, std::move(message));
}

KavroError KavroError::from_json(const nlohmann::json& j) {
  // A missing or non-string member reads as empty, so malformed input still gives an error object
  // instead of throwing.
  auto text = [&](const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  const std::string kind = text("kind"), code = text("code"), message = text("message");
  KavroError e = pdf(message);
  // A plain error writes its kind as its code too, so equal values mean a variant to look up by
  // kind. A kind that matches none keeps the Pdf error set above.
  if (kind == code || code.empty()) {
    for (Variant v : {Variant::Pdf, Variant::Ai, Variant::FileNotFound, Variant::Auth, Variant::Io, Variant::Network})
      if (KavroError(v, {}).kind() == kind) e = KavroError(v, message);
    if (kind == "invalid_page") {
      e = KavroError(Variant::InvalidPage, {});
      // The message of this variant is the page number in decimal, so "7" restores page 7; text
      // without a leading number gives 0.
      e.page_ = static_cast<uint32_t>(std::strtoul(message.c_str(), nullptr, 10));
    }
  } else {
    // Codes and kinds are kept as constants: each distinct text is kept once.
    static std::mutex mutex;
    // Set nodes do not move when others are inserted, so the pointers taken from them stay valid.
    // The set is never emptied while running and grows by each new kind or code.
    static std::set<std::string> texts;
    std::lock_guard lock(mutex);
    e = KavroError(texts.insert(kind).first->c_str(), texts.insert(code).first->c_str(), message);
  }
  // Whatever remains besides the three fixed members is the details. With nothing left they stay
  // null, and to_json() treats null as an empty object.
  nlohmann::json details = j.is_object() ? j : nlohmann::json::object();
  for (const char* key : {"kind", "code", "message"}) details.erase(key);
  if (!details.empty()) e.with_details(std::move(details));
  return e;
}

KavroError KavroError::from_errno(int err) { return io(os_error_text(err)); }

KavroError KavroError::from_error_code(const std::error_code& ec) {
  // Values in these two categories are errno numbers on Linux, so they get the system text with
  // its number; another category's value is not, and just its own message is used.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_errno(ec.value());
  return io(ec.message());
}

const char* KavroError::kind() const {
  switch (variant_) {
    case Variant::Pdf: return "pdf";
    case Variant::Ai: return "ai";
    case Variant::FileNotFound: return "file_not_found";
    case Variant::InvalidPage: return "invalid_page";
    case Variant::Auth: return "auth";
    case Variant::Io: return "io";
    case Variant::Network: return "network";
    case Variant::Coded: return kind_;
  }
  // Reached only if the variant holds a value outside the enumerators.
  return "pdf";
}

const char* KavroError::code() const { return variant_ == Variant::Coded ? code_ : kind(); }

std::string KavroError::message() const {
  return variant_ == Variant::InvalidPage ? std::to_string(page_) : text_;
}

std::string KavroError::display() const {
  const char* prefix = "";
  switch (variant_) {
    case Variant::Pdf: prefix = "PDF error: "; break;
    case Variant::Ai: prefix = "AI error: "; break;
    case Variant::FileNotFound: prefix = "File not found: "; break;
    case Variant::InvalidPage: prefix = "Invalid page number: "; break;
    case Variant::Auth: prefix = "Auth error: "; break;
    case Variant::Io: prefix = "IO error: "; break;
    case Variant::Network: prefix = "Network error: "; break;
    case Variant::Coded: prefix = ""; break;
  }
  return prefix + message();
}

nlohmann::json KavroError::to_json() const {
  // nlohmann::json objects are key-sorted maps: code, kind, message.
  nlohmann::json j = details_.is_object() ? details_ : nlohmann::json::object();
  // Set after the details are copied, so a detail with one of these three names cannot replace the
  // error's own value.
  j["kind"] = kind();
  j["code"] = code();
  j["message"] = message();
  return j;
}

}  // namespace kavro_desktop_lib::error
