#include "tests/text_fixtures.h"

#include <cstdlib>
#include <iostream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/annotations/content_stream.h"
#include "src/pdf/text/unicode_text.h"
#include "src/pdf/watermark_font.h"
#include "src/pdf/winansi.h"
#include "tests/content_stream_fixtures.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {

namespace t = kavro_desktop_lib::pdf::text;

std::string groff_ms_pdf(const std::string& path, const std::string& ms) {
  std::string ms_path = path + ".ms";
  write_bytes(ms_path, ms);
  auto r = run_command({"sh", "-c", "groff -t -ms -Tpdf '" + ms_path + "' > '" + path + "' 2>/dev/null"});
  if (r.exit_code != 0) {
    std::cerr << "groff failed: " << r.err << std::endl;
    std::abort();
  }
  return path;
}

std::string groff_pdf(const std::string& path) {
  return groff_ms_pdf(path,
                      ".TL\nAnnual Report of the Society\n.AU\nMaria Rossi\n.PP\n"
                      "The society met twelve times during the year. Attendance grew steadily, and the treasurer "
                      "reported a modest surplus that will fund the new library shelves.\n.PP\n"
                      "Members are reminded that subscriptions fall due in January. Late payments delay the "
                      "newsletter.\n.IP 1.\nFirst item of the list\n.IP 2.\nSecond item of the list\n");
}

std::string browser_pdf(const std::string& dir, const std::string& path) {
  return browser_html_pdf(dir, path,
                          "<h1>Quarterly Report</h1><p>The quick brown fox jumps over the lazy dog. Revenue grew by "
                          "twelve percent in the third quarter, while costs stayed flat.</p>"
                          "<p>Citt\xc3\xa0, perch\xc3\xa9, na\xc3\xafve \xe2\x80\x94 accented words survive.</p>");
}

std::string browser_html_pdf(const std::string& dir, const std::string& path, const std::string& body) {
  std::string html = dir + "/page.html";
  write_bytes(html, "<html><head><meta charset='utf-8'></head><body style=\"font-family: 'Liberation Serif'\">" + body +
                        "</body></html>");
  auto r = run_command({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                        "--user-data-dir=" + dir + "/profile", "--print-to-pdf=" + path, "file://" + html});
  if (r.exit_code != 0) return "";
  return path;
}

std::string office_pdf(const std::string& path) {
  auto q = new_pdf();
  QPDFObjGen font = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial");
  QPDFObjGen bold = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial-Bold");
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey("/F1", q->getObject(font));
  res.getKey("/Font").replaceKey("/F2", q->getObject(bold));
  auto lit = [](const std::string& s) {
    return "(" + kavro_desktop_lib::pdf::annotations::escape_pdf_string(t::to_winansi(s)) + ")";
  };
  std::string c;
  c += "q 0.9 0.9 0.9 rg 56 735 500 30 re f Q\n";
  c += "BT /F2 16 Tf 1 0 0 1 62 745 Tm [" + lit("Meeting") + " -20 " + lit(" minutes") + "] TJ ET\n";
  const char* para[] = {"The committee approved the budget for the", "coming year after a long discussion about",
                        "travel costs and the new office lease."};
  double y = 700;
  for (const char* line : para) {
    std::string s = line;
    size_t mid = s.size() / 2;
    c += "BT /F1 11 Tf 1 0 0 1 56 " + std::to_string(y) + " Tm [" + lit(s.substr(0, mid)) + " -15 " +
         lit(s.substr(mid)) + "] TJ ET\n";
    y -= 13.5;
  }
  y -= 14;
  for (const char* item : {"Approve the minutes", "Elect a new secretary"}) {
    c += "BT /F1 11 Tf 1 0 0 1 66 " + std::to_string(y) + " Tm " + lit("\xe2\x80\xa2") + " Tj ET\n";
    c += "BT /F1 11 Tf 1 0 0 1 80 " + std::to_string(y) + " Tm " + lit(item) + " Tj ET\n";
    y -= 13.5;
  }
  add_page(*q, c, res);
  save(*q, path);
  return path;
}

namespace {

const char* kLeftColumn =
    "The first column opens the report with the results of the spring survey among the members of the "
    "association. Most of them asked for longer opening hours and a quieter reading room on the second floor. "
    "The board will answer these requests at the next general meeting in the autumn.";
const char* kRightColumn =
    "The second column describes the budget of the coming year in some detail. Heating and cleaning remain "
    "the largest costs, while the new shelves for the library were paid by a private donation. A small reserve "
    "is kept for repairs of the roof and the windows.";

// Lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const auto& word : words_of(text)) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> office_report_column_words() {
  auto words = words_of(kLeftColumn);
  for (auto& w : words_of(kRightColumn)) words.push_back(w);
  return words;
}

std::string office_report_pdf(const std::string& path) {
  auto q = new_pdf();
  QPDFObjGen font = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial");
  QPDFObjGen bold = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial-Bold");
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey("/F1", q->getObject(font));
  res.getKey("/Font").replaceKey("/F2", q->getObject(bold));
  auto lit = [](const std::string& s) {
    return "(" + kavro_desktop_lib::pdf::annotations::escape_pdf_string(t::to_winansi(s)) + ")";
  };
  auto text_at = [&](const std::string& f, double size, double x, double y, const std::string& s) {
    return "BT /" + f + " " + std::to_string(size) + " Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm " +
           lit(s) + " Tj ET\n";
  };
  // Page 1: the columns' lines interleave in the content, as they stand.
  std::string c = text_at("F2", 18, 56, 760, "Report of the Association");
  auto left = wrap(kLeftColumn, 44), right = wrap(kRightColumn, 44);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    double y = 720 - 13.0 * double(i);
    if (i < left.size()) c += text_at("F1", 10, 56, y, left[i]);
    if (i < right.size()) c += text_at("F1", 10, 316, y, right[i]);
  }
  add_page(*q, c, res);

  // Page 2: a table of three columns and four rows, a picture, a caption.
  std::string t = text_at("F2", 14, 56, 760, "Listino della frutta");
  const double xs[] = {56, 206, 356, 506}, top = 730, row_h = 20;
  const char* cells[4][3] = {{"Prodotto", "Prezzo (\xe2\x82\xac)", "Quantit\xc3\xa0"},
                             {"Mele", "2,50", "120"},
                             {"Pere", "3,10", "80"},
                             {"Uva", "4,00", "45"}};
  t += "0 0 0 rg\n";
  for (int r = 0; r <= 4; ++r) t += "56 " + std::to_string(top - row_h * r - 0.25) + " 450 0.5 re f\n";
  for (double x : xs) t += std::to_string(x - 0.25) + " " + std::to_string(top - 4 * row_h) + " 0.5 80 re f\n";
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) t += text_at(r == 0 ? "F2" : "F1", 10, xs[k] + 4, top - row_h * r - 14, cells[r][k]);
  t += "q 120 0 0 80 56 560 cm /Im1 Do Q\n";
  t += text_at("F1", 10, 56, 540, "Figura 1: la frutta del mercato");
  auto res2 = res.shallowCopy();
  std::string pixels;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) pixels += std::string{char(x * 10), char(y * 15), char(200)};
  auto image = QPDFObjectHandle::newStream(q.get(), pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(24));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(16));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  res2.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  res2.getKey("/XObject").replaceKey("/Im1", q->makeIndirectObject(image));
  add_page(*q, t, res2);
  save(*q, path);
  return path;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : t::utf8_to_u32(t::normalize_run_text(text))) {
    if (t::is_white_space(c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      t::append_utf8(cur, c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string pdftotext_raw(const std::string& path, int page) {
  return run_command({"pdftotext", "-q", "-f", std::to_string(page), "-l", std::to_string(page), path, "-"}).out;
}

}  // namespace kavro_test
