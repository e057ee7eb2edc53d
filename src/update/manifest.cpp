/*
 * Turns a manifest's JSON text into a Manifest for one platform, answering the first missing or
 * unusable member as a reason instead. Notes may be absent; whether the version is newer and the
 * signature valid is left to the callers.
 */
#include "src/update/manifest.h"

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::update {

using nlohmann::json;

kavro_pdf_engine::Expected<Manifest, std::string> parse_manifest(std::string_view json_text, std::string_view platform) {
  // With exceptions off, malformed text yields a discarded value, which the next test refuses.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::string("non è un oggetto JSON");
  // The pointer leads into `doc` and is null for a member of another type, so a numeric `version`
  // counts as missing.
  auto text = [](const json& o, const char* key) -> const std::string* {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  Manifest m;
  const std::string* version = text(doc, "version");
  if (!version) return std::string("manca `version`");
  auto parsed = Version::parse(*version);
  if (!parsed) return std::string("`version` non è una versione: ") + *version;
  m.version = *parsed;
  // Kept as written: the signed version is later matched against this exact text.
  m.version_text = *version;
  if (const std::string* notes = text(doc, "notes")) m.notes = *notes;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::string("manca `platforms`");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return "nessun pacchetto per " + std::string(platform);
  const std::string* url = text(*entry, "url");
  const std::string* signature = text(*entry, "signature");
  if (!url || url->rfind("https://", 0) != 0) return std::string("l'indirizzo del pacchetto non è un indirizzo HTTPS");
  if (!signature || signature->empty()) return std::string("il pacchetto non ha una firma");
  m.url = *url;
  m.signature = *signature;
  return m;
}

}  // namespace kavro_desktop_lib::update
