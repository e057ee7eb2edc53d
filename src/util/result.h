// Result<T> and Status: a value or a KavroError, and the macros that pass errors on.
//
// Result<T>: a command's value or its KavroError. Errors are values here;
// nothing is thrown across a command boundary.
#pragma once

#include <utility>

#include "engine/error.h"
#include "src/error.h"

namespace kavro_desktop_lib::inline util {

template <class T>
using Result = kavro_pdf_engine::Expected<T, KavroError>;

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kavro_desktop_lib::util

// KAVRO_TRY(auto x, expr): bind the value of a Result (or any Expected, such as
// a CmsResult) or return its error.
#define KAVRO_CONCAT_(a, b) a##b
#define KAVRO_CONCAT(a, b) KAVRO_CONCAT_(a, b)
#define KAVRO_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                    \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define KAVRO_TRY(decl, expr) KAVRO_TRY_IMPL(KAVRO_CONCAT(kavro_try_, __LINE__), decl, expr)
// KAVRO_CHECK(expr): return the error of a Status-like Result, ignore its value.
#define KAVRO_CHECK(expr)                                          \
  do {                                                             \
    auto kavro_check_ = (expr);                                    \
    if (!kavro_check_.ok()) return std::move(kavro_check_).error(); \
  } while (0)
