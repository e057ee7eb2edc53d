// Small PDFs built in memory with qpdf for the content-stream tests: pages
// with given content, fonts and resources. Files, tools and checkers come
// from the shared tests/pdf_fixtures.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tests/pdf_fixtures.h"

namespace kavro_test {

// A document with an empty page tree; add pages with add_page().
inline std::unique_ptr<QPDF> new_pdf() {
  auto q = std::make_unique<QPDF>();
  q->emptyPDF();
  return q;
}

// A standard Type1 font dictionary (no /Widths), WinAnsi encoded.
inline QPDFObjectHandle standard_font(QPDF& q, const std::string& base = "Helvetica") {
  return q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
                                                      " /Encoding /WinAnsiEncoding >>"));
}

// A simple font with /Widths: every code from 32 to 126 `width` wide.
inline QPDFObjectHandle font_with_widths(QPDF& q, const std::string& base = "Helvetica", int width = 500) {
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += std::to_string(width) + " ";
  widths += "]";
  return q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
      " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths " + widths + " >>"));
}

// Append a page of `w` x `h` points drawing `content`, with `resources`
// (a dictionary, or null for none of its own). Answers the page object.
inline QPDFObjectHandle add_page(QPDF& q, const std::string& content, QPDFObjectHandle resources,
                                 double w = 612, double h = 792) {
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " +
                                      std::to_string(h) + "] >>");
  if (resources.isInitialized() && !resources.isNull()) page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", q.makeIndirectObject(QPDFObjectHandle::newStream(&q, content)));
  auto indirect = q.makeIndirectObject(page);
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(indirect), false);
  return indirect;
}

inline QPDFObjectHandle font_resources(QPDF& q, const std::string& name, QPDFObjectHandle font) {
  auto fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/" + name, font);
  auto res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/Font", fonts);
  (void)q;
  return res;
}

// Save uncompressed (so tests can look for text in the bytes) to `path`.
inline void save(QPDF& q, const std::string& path) {
  QPDFWriter w(q, path.c_str());
  w.setStreamDataMode(qpdf_s_uncompress);
  w.setStaticID(true);
  w.write();
}

}  // namespace kavro_test
