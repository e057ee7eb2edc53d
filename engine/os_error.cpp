/*
 * Turns an errno value into text for the user. A fixed Italian table is tried first; a code it
 * lacks falls back to the C library's message, and the number is appended in both cases. The
 * table's wording does not depend on the process locale, while the fallback's may.
 */
#include "engine/os_error.h"

#include <cerrno>
#include <cstring>

namespace kavro_pdf_engine {

namespace {

// The system's messages as an Italian system gives them, for the failures
// a command meets; any other keeps the C library's text.
const char* italian_os_text(int err) {
  // Two labels with one value do not compile: on Linux EWOULDBLOCK equals EAGAIN, so it is covered
  // here already and cannot be added.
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
    // Null is the signal for os_error_text() to ask the C library.
    default: return nullptr;
  }
}

}  // namespace

// ENOENT, 2 on Linux, gives "File o directory non esistente (os error 2)".
std::string os_error_text(int err) {
  // Has to live until the string is built, since text may point into it.
  char buf[256];
  const char* text = italian_os_text(err);
  // GNU strerror_r returns the message pointer, which may not be buf.
  if (!text) text = strerror_r(err, buf, sizeof buf);
  // Copies the message, so the result does not depend on buf after the return.
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kavro_pdf_engine
