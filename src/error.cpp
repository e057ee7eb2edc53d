#include "src/error.h"

#include <cerrno>
#include <cstring>

namespace kavro_desktop_lib::error {

KavroError KavroError::invalid_page(uint32_t page) {
  KavroError e(Variant::InvalidPage, {});
  e.page_ = page;
  return e;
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

namespace {

// The system's messages as an Italian system gives them, for the failures
// a command meets; any other keeps the C library's text.
const char* italian_os_text(int err) {
  switch (err) {
    case EPERM: return "Operazione non permessa";
    case ENOENT: return "File o directory non esistente";
    case EIO: return "Errore di input/output";
    case ENXIO: return "Dispositivo o indirizzo inesistente";
    case E2BIG: return "Elenco degli argomenti troppo lungo";
    case EBADF: return "Descrittore di file non valido";
    case EAGAIN: return "Risorsa temporaneamente non disponibile";
    case ENOMEM: return "Impossibile allocare memoria";
    case EACCES: return "Permesso negato";
    case EBUSY: return "Dispositivo o risorsa occupata";
    case EEXIST: return "Il file esiste";
    case EXDEV: return "Collegamento tra dispositivi non valido";
    case ENODEV: return "Dispositivo inesistente";
    case ENOTDIR: return "Non è una directory";
    case EISDIR: return "È una directory";
    case EINVAL: return "Argomento non valido";
    case ENFILE: return "Troppi file aperti nel sistema";
    case EMFILE: return "Troppi file aperti";
    case ETXTBSY: return "File di testo occupato";
    case EFBIG: return "File troppo grande";
    case ENOSPC: return "Spazio esaurito sul device";
    case ESPIPE: return "Posizionamento non consentito";
    case EROFS: return "File system in sola lettura";
    case EMLINK: return "Troppi collegamenti";
    case EPIPE: return "Pipe interrotta";
    case ENAMETOOLONG: return "Nome del file troppo lungo";
    case ENOTEMPTY: return "Directory non vuota";
    case ELOOP: return "Troppi livelli di collegamenti simbolici";
    case EDQUOT: return "Quota del disco superata";
    case ETIMEDOUT: return "Tempo scaduto per la connessione";
    case ECONNREFUSED: return "Connessione rifiutata";
    case EINTR: return "Chiamata di sistema interrotta";
    default: return nullptr;
  }
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  const char* text = italian_os_text(err);
  // GNU strerror_r returns the message pointer, which may not be buf.
  if (!text) text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

KavroError KavroError::from_errno(int err) { return io(os_error_text(err)); }

KavroError KavroError::from_error_code(const std::error_code& ec) {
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
  j["kind"] = kind();
  j["code"] = code();
  j["message"] = message();
  return j;
}

}  // namespace kavro_desktop_lib::error
