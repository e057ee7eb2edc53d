// The code that needs large system libraries of its own (CUPS, GIO,
// libsecret, libcurl, libarchive, the further image decoders). The window and
// the tests link it in; kavro-invoke and the engine helpers load it from
// kavro-system.so beside the executable the first time a command needs it,
// so a command that needs none of it starts without loading them.
//
// Callers use the usual entry points (platform::cups_printers(),
// http::post(), ...); those forward here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/credential_store.h"
#include "src/pdf/images/ccitt_codec.h"
#include "src/pdf/images/image_input.h"
#include "src/printers.h"
#include "src/update/install.h"
#include "src/util/http_client.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::syslib {

// The implementations, each in the file of its library.
std::unique_ptr<Printers> cups_printers();
// Hands an address, or the absolute path of an existing file or folder, to
// the desktop's default handler; nullopt once it was launched, else why not.
std::optional<std::string> gio_launch(const std::string& target, bool is_path);
std::unique_ptr<CredentialStore> secret_service_credentials();
kavro_pdf_engine::Expected<http::Response, std::string> https_post(const http::Request& request,
                                                                   const http::Options& options);
kavro_pdf_engine::Expected<http::Response, std::string> https_get(const http::Request& request,
                                                                  const http::Options& options,
                                                                  http::Progress* progress);
std::optional<std::string> url_query(const std::string& url, std::string* why);
std::string install_package(const std::string& root, std::string_view package, const std::string& version,
                            const update::UnpackLimits& limits);
Status image_frames(std::string_view bytes, uint64_t max_pixels,
                    const std::function<Status(pdf::annotations::RgbaImage&&)>& take, uint32_t skip);

std::optional<std::string> ccitt_decode(std::string_view data, const pdf::annotations::CcittParams& params);

using CupsPrintersFn = decltype(&cups_printers);
using GioLaunchFn = decltype(&gio_launch);
using SecretServiceCredentialsFn = decltype(&secret_service_credentials);
using HttpsPostFn = decltype(&https_post);
using HttpsGetFn = decltype(&https_get);
using UrlQueryFn = decltype(&url_query);
using InstallPackageFn = decltype(&install_package);
using ImageFramesFn = decltype(&image_frames);
using CcittDecodeFn = decltype(&ccitt_decode);

struct Table {
  CupsPrintersFn cups_printers;
  GioLaunchFn gio_launch;
  SecretServiceCredentialsFn secret_service_credentials;
  HttpsPostFn https_post;
  HttpsGetFn https_get;
  UrlQueryFn url_query;
  InstallPackageFn install_package;
  ImageFramesFn image_frames;
  CcittDecodeFn ccitt_decode;
};

// The linked table, else the module's (loaded once); throws
// std::runtime_error when the module cannot be loaded.
const Table& table();

// The module's file name, beside the executable.
inline constexpr const char* kModuleFile = "kavro-system.so";
// Its one exported symbol: `const Table* kavro_system_libraries()`.
inline constexpr const char* kModuleSymbol = "kavro_system_libraries";

}  // namespace kavro_desktop_lib::syslib
