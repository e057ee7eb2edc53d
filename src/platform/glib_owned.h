// Owners for the handles GLib, GObject, JavaScriptCore and WebKitGTK hand
// out: each releases its handle with the one call that library documents for
// it, once. A handle that leaves its owner does so through release(), so who
// frees what is visible at the call.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kavro_desktop_lib::platform {

template <class T, auto Release>
struct ReleaseWith {
  void operator()(T* p) const noexcept { Release(p); }
};

// A handle released with `Release` (g_free, g_error_free, g_bytes_unref, ...).
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<T, Release>>;

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// One reference to a GObject (a JSCValue, a GInputStream, a dialog, ...).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using GCharPtr = Owned<char, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GSourcePtr = Owned<GSource, g_source_unref>;

// Lets a C function fill an owner through its out-parameter:
// f(..., out(error)) leaves what f set in `error` once the call is done.
template <class Owner>
class OutParam {
 public:
  explicit OutParam(Owner& owner) : owner_(owner) {}
  ~OutParam() { owner_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator typename Owner::pointer*() { return &raw_; }

 private:
  Owner& owner_;
  typename Owner::pointer raw_ = nullptr;
};

template <class Owner>
OutParam<Owner> out(Owner& owner) {
  return OutParam<Owner>(owner);
}

// The message of a GError, or `fallback` when there is none.
inline const char* message_of(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace kavro_desktop_lib::platform
