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

std::string groff_pdf(const std::string& path) {
  std::string ms_path = path + ".ms";
  write_bytes(ms_path,
              ".TL\nAnnual Report of the Society\n.AU\nMaria Rossi\n.PP\n"
              "The society met twelve times during the year. Attendance grew steadily, and the treasurer reported "
              "a modest surplus that will fund the new library shelves.\n.PP\n"
              "Members are reminded that subscriptions fall due in January. Late payments delay the newsletter.\n"
              ".IP 1.\nFirst item of the list\n.IP 2.\nSecond item of the list\n");
  auto r = run_command({"sh", "-c", "groff -ms -Tpdf '" + ms_path + "' > '" + path + "' 2>/dev/null"});
  if (r.exit_code != 0) {
    std::cerr << "groff failed: " << r.err << std::endl;
    std::abort();
  }
  return path;
}

std::string browser_pdf(const std::string& dir, const std::string& path) {
  std::string html = dir + "/page.html";
  write_bytes(html,
              "<html><head><meta charset='utf-8'></head><body style=\"font-family: 'Liberation Serif'\">"
              "<h1>Quarterly Report</h1><p>The quick brown fox jumps over the lazy dog. Revenue grew by twelve "
              "percent in the third quarter, while costs stayed flat.</p>"
              "<p>Citt\xc3\xa0, perch\xc3\xa9, na\xc3\xafve \xe2\x80\x94 accented words survive.</p></body></html>");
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
