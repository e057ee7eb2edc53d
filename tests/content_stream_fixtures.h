// Small PDFs built in memory with qpdf for the content-stream tests: pages
// with given content, fonts and resources, and helpers to save and re-read
// them with the independent poppler/qpdf tools.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

inline std::string temp_pdf_path(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() / "kavro_cs_tests";
  std::filesystem::create_directories(dir);
  return (dir / (tag + "_" + std::to_string(::getpid()) + ".pdf")).string();
}

// Save uncompressed (so tests can grep the bytes) to `path`.
inline void save(QPDF& q, const std::string& path) {
  QPDFWriter w(q, path.c_str());
  w.setStreamDataMode(qpdf_s_uncompress);
  w.setStaticID(true);
  w.write();
}

// stdout of a shell command.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// `qpdf --check` passes (exit 0, or 3 = warnings only is NOT accepted).
inline bool qpdf_check(const std::string& path) {
  int st = 0;
  run("qpdf --check '" + path + "' >/dev/null 2>&1", &st);
  return st == 0;
}

inline std::string pdftotext(const std::string& path, int page = 1) {
  return run("pdftotext -q -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "' -");
}

}  // namespace kavro_test
