// What still names a page after it left the page tree: outline items, named
// destinations, the open action, links on other pages, form fields of its
// widgets and any other reference (structure elements, threads). Each goes or
// stops naming the page, so that nothing keeps the page, or what only it
// used, in the saved file, and readers find no destination to nowhere.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::pages {

// `page` is no longer in the page tree of `pdf`. Outline items that lead to
// it go (one with children of its own stays, without a destination), as do
// named destinations, an open action and link annotations that lead to it,
// and form fields whose widgets were its annotations. Any other reference is
// dropped: from a dictionary the entry, from an array the element. Throws
// qpdf's exceptions for damage met on the way.
void forget_page(QPDF& pdf, QPDFObjectHandle page);

// The error of a page index the document lacks ("Pagina N non valida (totale: T)").
KavroError invalid_page(uint32_t page_index, size_t total);

}  // namespace kavro_desktop_lib::pdf::pages
