/*
 * Forwards the usual entry points to the functions of a syslib::Table, so callers need not know
 * whether that code is linked in or comes from the module. table() finds the table, loading the
 * module on first use if need be. The printers and the credential store also keep the object the
 * table made for them, while the other forwarders hold no state. If the module cannot be loaded,
 * table() throws and the forwarders let that through, except decode_ccitt, which answers nullopt.
 */
#include "src/system_libraries.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "src/opener.h"
#include "src/pdf/images/image_frames.h"
#include "src/platform/linux_services.h"
#include "src/util/resource_dir.h"

// Defined by the linked implementations (system_libraries_table.cpp); absent
// from kavro-invoke, which loads the module instead.
extern "C" const kavro_desktop_lib::syslib::Table* kavro_system_libraries() __attribute__((weak));

namespace kavro_desktop_lib {

namespace syslib {

namespace {

const Table* load_module() {
  auto dir = executable_dir();
  // When the executable's folder is unknown the bare file name is left, and dlopen then looks for
  // it on the library search path.
  const std::string file = (dir ? *dir + "/" : std::string()) + kModuleFile;
  // Never closed: objects it made live as long as the process.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves undefined symbols at load time, so a library missing from the system shows
  // up here as a null handle and not in the middle of a later call.
  if (!handle) {
    const char* why = ::dlerror();
    throw std::runtime_error("servizi di sistema non disponibili: " + std::string(why ? why : file));
  }
  // dlsym gives an untyped address, so the compiler cannot check this cast: the type must match
  // the declaration of kavro_system_libraries().
  auto get = reinterpret_cast<const Table* (*)()>(::dlsym(handle, kModuleSymbol));
  if (!get) throw std::runtime_error("servizi di sistema non disponibili: " + file + " non ha " + kModuleSymbol);
  return get();
}

}  // namespace

const Table& table() {
  // This tests the address of the weak function, not its result: it is null when nothing linked
  // into the process defines it.
  if (kavro_system_libraries) return *kavro_system_libraries();
  static std::mutex mutex;
  static const Table* loaded = nullptr;
  // Threads that arrive together wait here, and one of them loads the module. If load_module
  // throws, `loaded` stays null and the next call tries again.
  std::lock_guard lock(mutex);
  if (!loaded) loaded = load_module();
  return *loaded;
}

}  // namespace syslib

// The entry points callers use. The platform services are made before any
// command runs; their libraries load on their first use.
namespace platform {

namespace {

// Stands in for the real printers so that they can be handed out at start without loading a
// library. Both operations go through real(), which makes the object on first use.
class SystemPrinters : public Printers {
 public:
  kavro_pdf_engine::Expected<std::vector<PrinterEntry>, PrintFailure> list() override { return real().list(); }
  kavro_pdf_engine::Expected<int, PrintFailure> submit(const PrintRequest& request) override {
    return real().submit(request);
  }

 private:
  Printers& real() {
    // call_once makes other threads wait until `real_` is set. When table() throws, the flag stays
    // unset, so a later print command makes a new attempt.
    std::call_once(once_, [this] { real_ = syslib::table().cups_printers(); });
    return *real_;
  }
  std::once_flag once_;
  std::unique_ptr<Printers> real_;
};

// Keeps no object and needs no once_flag, since gio_launch is a plain function of the table.
class SystemOpener : public Opener {
 protected:
  std::optional<std::string> launch(const std::string& target, bool is_path) override {
    return syslib::table().gio_launch(target, is_path);
  }
};

class SystemCredentials : public CredentialStore {
 public:
  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account,
                                         std::string* failure) override {
    // The same deferred creation as in SystemPrinters::real(): the first entry asked for makes the
    // store, and later ones reuse it.
    std::call_once(once_, [this] { real_ = syslib::table().secret_service_credentials(); });
    return real_->entry(service, account, failure);
  }

 private:
  std::once_flag once_;
  std::unique_ptr<CredentialStore> real_;
};

}  // namespace

// Making any of these three touches no table; that waits for the first call on the object.
std::unique_ptr<Printers> cups_printers() { return std::make_unique<SystemPrinters>(); }
std::unique_ptr<Opener> gio_opener() { return std::make_unique<SystemOpener>(); }
std::unique_ptr<CredentialStore> secret_service_credentials() { return std::make_unique<SystemCredentials>(); }

}  // namespace platform

namespace util::http {

kavro_pdf_engine::Expected<Response, std::string> post(const Request& request, const Options& options) {
  return syslib::table().https_post(request, options);
}

kavro_pdf_engine::Expected<Response, std::string> get(const Request& request, const Options& options, Progress* progress) {
  return syslib::table().https_get(request, options, progress);
}

std::optional<std::string> url_query(const std::string& url, std::string* why) {
  return syslib::table().url_query(url, why);
}

}  // namespace util::http

namespace update {

std::string install_package(const std::string& root, std::string_view package, const std::string& version,
                            const UnpackLimits& limits) {
  return syslib::table().install_package(root, package, version, limits);
}

}  // namespace update

namespace pdf::convert {

Status for_each_image_frame(std::string_view bytes, uint64_t max_pixels,
                            const std::function<Status(annotations::RgbaImage&&)>& take, uint32_t skip) {
  return syslib::table().image_frames(bytes, max_pixels, take, skip);
}

}  // namespace pdf::convert

namespace pdf::annotations {

std::optional<std::string> decode_ccitt(std::string_view data, const CcittParams& params) {
  // Catches a failed module load as well as an exception from the decoder itself, so one
  // unreadable picture does not end the caller's work.
  try {
    return syslib::table().ccitt_decode(data, params);
  } catch (const std::exception&) {
    return std::nullopt;  // no decoder at hand: the picture cannot be read
  }
}

}  // namespace pdf::annotations

}  // namespace kavro_desktop_lib
