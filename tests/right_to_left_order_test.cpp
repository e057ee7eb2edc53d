// Right-to-left words keep the order they were typed in, on every path that
// draws new text (watermark, free-text note, one line and wrapped, text
// edit, signature stamp): pdftotext -bbox gives each drawn word with its
// box, and the words of a line read left to right must come in visual
// order. pdftotext gives a right-to-left word's letters as drawn (left to
// right), so they are turned back before the word is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "sign_fixtures.h"
#include "src/pdf/annotations/flatten.h"
#include "src/pdf/signing/sign.h"
#include "src/pdf/editing/text_edit.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"
#include "src/pdf/pages/watermark.h"
#include "tests/content_stream_fixtures.h"

using namespace kavro_test;
namespace ann = kavro_desktop_lib::pdf::annotations;
namespace txt = kavro_desktop_lib::pdf::text;
namespace sign = kavro_desktop_lib::pdf::sign;

namespace {

bool right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool right_to_left_word(const std::string& w) {
  const std::u32string u = txt::utf8_to_u32(w);
  return std::any_of(u.begin(), u.end(), right_to_left);
}

struct Word {
  double x0, y0, x1, y1;
  std::string text;  // in logical order
};

// Every word pdftotext finds on page 1 inside [left, right] x [top, bottom]
// (fractions of the page, y downward), right-to-left words turned back.
std::vector<Word> words_in(const std::string& pdf, double left = 0, double top = 0, double right = 1, double bottom = 1) {
  const std::string xml = annot_fixtures::output_of({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re"))) return {};
  const double W = std::stod(m[1]), H = std::stod(m[2]);
  std::vector<Word> out;
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator(); ++it) {
    Word w{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]};
    const double cx = (w.x0 + w.x1) / 2 / W, cy = (w.y0 + w.y1) / 2 / H;
    if (cx < left || cx > right || cy < top || cy > bottom) continue;
    if (right_to_left_word(w.text)) {
      std::u32string u = txt::utf8_to_u32(w.text);
      std::reverse(u.begin(), u.end());
      w.text = txt::u32_to_utf8(u);
    }
    out.push_back(w);
  }
  return out;
}

// The words as lines (top to bottom), each read left to right.
std::vector<std::vector<std::string>> lines_of(std::vector<Word> words) {
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.y0 < b.y0; });
  std::vector<std::vector<Word>> rows;
  for (const Word& w : words) {
    if (rows.empty() || w.y0 > rows.back().front().y1 - 0.3 * (w.y1 - w.y0)) rows.emplace_back();
    rows.back().push_back(w);
  }
  std::vector<std::vector<std::string>> out;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
    out.emplace_back();
    for (const Word& w : row) out.back().push_back(w.text);
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " | ") + w;
  return s;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A line of words (logical order, a stretch of its paragraph) in visual
// order: in a left-to-right paragraph each stretch of right-to-left words
// is turned round; in a right-to-left one the whole line is, then each
// stretch of the other words back again.
std::vector<std::string> visual_order(std::vector<std::string> words, bool rtl_paragraph) {
  auto turn_runs = [&](bool of_rtl) {
    for (size_t i = 0; i < words.size();) {
      if (right_to_left_word(words[i]) != of_rtl) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < words.size() && right_to_left_word(words[j]) == of_rtl) ++j;
      std::reverse(words.begin() + long(i), words.begin() + long(j));
      i = j;
    }
  };
  if (rtl_paragraph) {
    std::reverse(words.begin(), words.end());
    turn_runs(false);
  } else {
    turn_runs(true);
  }
  return words;
}

// One-line texts and the words they show, left to right.
struct OneLine {
  const char* name;
  std::string text;
  std::vector<std::string> shown;
};

const char* const kShalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";            // שלום
const char* const kOlam = "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d";              // עולם
const char* const kMarhaba = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";    // مرحبا
const char* const kBilalam = "\xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85";  // بالعالم
const char* const kKimi = "\xe6\x9c\xba\xe5\xaf\x86";                       // 机密

std::string words(std::initializer_list<std::string> w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

std::vector<OneLine> one_line_cases() {
  return {
      {"mixed, left to right", words({"A", kShalom, kOlam, "B", kMarhaba, kBilalam, "C"}),
       {"A", kOlam, kShalom, "B", kBilalam, kMarhaba, "C"}},
      {"Hebrew with digits and Latin", words({kShalom, kOlam, "2024", "Kavro"}), {"Kavro", "2024", kOlam, kShalom}},
      {"Arabic with digits", words({kMarhaba, "12", kBilalam}), {kBilalam, "12", kMarhaba}},
      {"Latin then Hebrew", words({"Kavro", kShalom, kOlam}), {"Kavro", kOlam, kShalom}},
  };
}

// A page of Helvetica text ("alpha beta" at 100 700) with room below.
std::string helvetica_page(const std::string& path) {
  auto q = new_pdf();
  auto res = font_resources(*q, "F1", standard_font(*q, "Helvetica"));
  add_page(*q, "BT /F1 12 Tf 100 700 Td (alpha beta) Tj ET BT /F1 12 Tf 100 600 Td (Other line) Tj ET", res);
  save(*q, path);
  return path;
}

ann::FlattenAnnotation note(const std::string& text, float width) {
  ann::FlattenAnnotation a;
  a.type = "text", a.page_index = 0, a.x = 0.1f, a.y = 0.3f, a.width = width, a.height = 0.5f;
  a.color = "#000000", a.text = text, a.font_size = 16;
  return a;
}

}  // namespace

TEST(RightToLeftOrder, OneLineOnEveryPath) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string page = helvetica_page(dir.file("page.pdf"));
  int n = 0;
  for (const OneLine& c : one_line_cases()) {
    const std::string tag = std::to_string(n++);
    // Watermark.
    ann::WatermarkRequest w;
    w.path = page, w.output_path = dir.file("w" + tag + ".pdf"), w.text = c.text;
    w.font_size = 24, w.opacity = 1, w.rotation = 0, w.color = "#000000", w.position = "center";
    w.font_family = "Helvetica";
    ASSERT_TRUE(ann::add_watermark(w).ok()) << c.name;
    auto lines = lines_of(words_in(w.output_path, 0, 0.3, 1, 0.7));
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(joined(lines[0]), joined(c.shown)) << "watermark: " << c.name;

    // A free-text note wide enough for one line.
    const std::string flat = dir.file("n" + tag + ".pdf");
    ASSERT_TRUE(ann::flatten_annotations(page, {note(c.text, 0.8f)}, flat).ok()) << c.name;
    lines = lines_of(words_in(flat, 0.05, 0.25, 0.95, 0.85));
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(joined(lines[0]), joined(c.shown)) << "note: " << c.name;

    // A text edit of a Helvetica line, drawn where the old run stood.
    const std::string edited = dir.file("e" + tag + ".pdf");
    write_bytes(edited, read_bytes(page));
    ASSERT_TRUE(txt::apply_text_edits(edited, 0, {{100, 697, 60, 14, "alpha beta", c.text, 12, "#000000"}}).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(edited)) << c.name;
    lines = lines_of(words_in(edited, 0, 0, 1, 0.2));
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(joined(lines[0]), joined(c.shown)) << "text edit: " << c.name;
  }
}

// A wrapped note resolves each line in its paragraph's direction: a
// continuation line that starts with a right-to-left word still reads as
// a line of a left-to-right paragraph, and the other way round.
TEST(RightToLeftOrder, WrappedNoteLinesKeepTheParagraphsDirection) {
  TempDir dir;
  const std::string page = helvetica_page(dir.file("page.pdf"));
  struct Case {
    const char* name;
    std::string text;
    bool rtl;
    float width;
  } cases[] = {
      {"left to right, breaking before Arabic", words({"A", kShalom, kOlam, "B", kMarhaba, kBilalam, "C", kKimi}), false, 0.16f},
      {"left to right, narrower", words({"A", kShalom, kOlam, "B", kMarhaba, kBilalam, "C", kKimi}), false, 0.12f},
      {"right to left, breaking before Latin", words({kShalom, kOlam, "Kavro", "PDF", kShalom, kKimi}), true, 0.12f},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file(std::string(c.name) + ".pdf");
    ASSERT_TRUE(ann::flatten_annotations(page, {note(c.text, c.width)}, out).ok()) << c.name;
    const auto lines = lines_of(words_in(out, 0.05, 0.25, 0.95, 0.85));
    ASSERT_GE(lines.size(), 3u) << c.name;
    // The lines hold the paragraph's words in turn; each in visual order.
    const std::vector<std::string> logical = split_words(c.text);
    size_t at = 0;
    bool continuation_starts_rtl_other_way = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_LE(at + lines[i].size(), logical.size()) << c.name;
      const std::vector<std::string> part(logical.begin() + long(at), logical.begin() + long(at + lines[i].size()));
      at += lines[i].size();
      EXPECT_EQ(joined(lines[i]), joined(visual_order(part, c.rtl))) << c.name << ", line " << i + 1;
      if (i > 0 && right_to_left_word(part.front()) != c.rtl) continuation_starts_rtl_other_way = true;
    }
    EXPECT_EQ(at, logical.size()) << c.name;
    // The case shows the fault only when a line starts against its paragraph.
    EXPECT_TRUE(continuation_starts_rtl_other_way) << c.name << ": choose another width";
  }
}

// A signature's stamp draws its lines beyond Latin-1 in embedded faces (a
// Greek signer, a reason in Hebrew, Arabic or Chinese), right-to-left words
// in visual order, and the lines Helvetica covers stay in Helvetica; the
// signature still verifies.
TEST(RightToLeftOrder, SignatureStampDrawsEveryScript) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string page = helvetica_page(dir.file("page.pdf"));
  struct Case {
    const char* name;
    std::string reason;
    std::vector<std::string> shown;  // the reason's line, left to right
  } cases[] = {
      {"Hebrew and Latin", words({"Approvato", kShalom, kOlam, "OK"}), {"Motivo:", "Approvato", kOlam, kShalom, "OK"}},
      {"Arabic", words({kMarhaba, kBilalam}), {"Motivo:", kBilalam, kMarhaba}},
      {"Greek and Chinese", words({"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", kKimi}),
       {"Motivo:", "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", kKimi}},
  };
  int n = 0;
  for (const Case& c : cases) {
    sign::SignRequest r;
    r.path = page, r.output_path = dir.file("s" + std::to_string(n++) + ".pdf");
    r.certificate_path = sign_test::rsa().p12, r.certificate_password = sign_test::kPassword;
    r.reason = c.reason;
    r.location = "Roma";
    r.sig_x = 0.05, r.sig_y = 0.55, r.sig_width = 0.9, r.sig_height = 0.3;
    auto info = sign::sign_pdf_x509(r);
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().message();
    EXPECT_TRUE(qpdf_check_clean(r.output_path)) << c.name;
    const auto lines = lines_of(words_in(r.output_path));
    bool found = false;
    for (const auto& line : lines) {
      EXPECT_EQ(joined(line).find('?'), std::string::npos) << c.name << ": " << joined(line);
      if (!line.empty() && line[0] == "Motivo:") {
        found = true;
        EXPECT_EQ(joined(line), joined(c.shown)) << c.name;
      }
      if (!line.empty() && line[0] == "Luogo:") EXPECT_EQ(joined(line), "Luogo: | Roma") << c.name;
    }
    std::string all;
    for (const auto& line : lines) all += joined(line) + "\n";
    EXPECT_TRUE(found) << c.name << ":\n" << all;
    // The Latin lines keep the standard font; the others embed a subset.
    const std::string fonts = annot_fixtures::output_of({"pdffonts", r.output_path});
    EXPECT_NE(fonts.find("Helvetica"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    if (sign_test::pdfsig_judges()) {
      const auto checked = run_command({"pdfsig", r.output_path});
      EXPECT_NE(checked.out.find("Signature is Valid"), std::string::npos) << c.name << ": " << checked.out;
    }
  }
}
