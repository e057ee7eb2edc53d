// Redaction leaves nothing recoverable from the file: the saved bytes, the
// uncompressed objects (qpdf --qdf) and what `mutool extract` pulls out hold
// no trace of the redacted image, form text, marked-content texts or
// annotations, while the lines next to a box and the pixels outside it keep
// what they were (pdftotext, pdftoppm, mutool draw).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/annotations/flatten.h"
#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/redaction/redact.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
using OH = QPDFObjectHandle;

namespace {

OH helvetica(QPDF& q, const char* base = "Helvetica") {
  return q.makeIndirectObject(OH::parse(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + base +
                                        " /Encoding /WinAnsiEncoding >>"));
}

OH stream(QPDF& q, const std::string& data, const std::string& dict) {
  OH s = q.newStream(data);
  OH d = OH::parse(dict);
  for (const auto& k : d.getKeys()) s.getDict().replaceKey(k, d.getKey(k));
  return s;
}

OH add_page(QPDF& q, const std::string& content, OH resources) {
  OH page = OH::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", q.newStream(content));
  OH indirect = q.makeIndirectObject(page);
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(indirect), false);
  return indirect;
}

// Streams left as written, so the saved bytes can be searched as they are.
void save_plain(QPDF& q, const std::string& path) {
  QPDFWriter w(q, path.c_str());
  w.setCompressStreams(false);
  w.setStreamDataMode(qpdf_s_uncompress);
  w.write();
}

// A box in user space (y up) as the fractions the page sends.
RedactionArea area(double llx, double lly, double urx, double ury, uint32_t page = 0) {
  RedactionArea a;
  a.page = page;
  a.x = llx / 612, a.y = (792 - ury) / 792, a.width = (urx - llx) / 612, a.height = (ury - lly) / 792;
  a.color = "#000000";
  return a;
}

// A word's box from pdftotext, widened by `pad` points.
RedactionArea around(const annot_fixtures::WordBox& w, double pad) {
  RedactionArea a;
  a.x = (w.x_min - pad) / w.page_width, a.y = (w.y_min - pad) / w.page_height;
  a.width = (w.x_max - w.x_min + 2 * pad) / w.page_width, a.height = (w.y_max - w.y_min + 2 * pad) / w.page_height;
  a.color = "#000000";
  return a;
}

// Every file `mutool extract` writes for the document, by name.
std::map<std::string, std::string> mutool_extract(const std::string& pdf) {
  TempDir dir;
  run_command({"env", "-C", dir.path(), "mutool", "extract", "-a", pdf});
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out[e.path().filename().string()] = read_bytes(e.path().string());
  return out;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// qpdf finds nothing to report and mupdf draws every page without a word on
// standard error: two readers that take the file as it is.
void readers_take(const std::string& pdf) {
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(pdf, &report)) << report;
  TempDir dir;
  auto mu = run_command({"mutool", "draw", "-q", "-F", "png", "-o", dir.file("p%d.png"), pdf});
  EXPECT_EQ(mu.exit_code, 0) << mu.err;
  // This mupdf is built without colour management and says so; anything
  // else it says is about the file.
  EXPECT_EQ(std::regex_replace(mu.err, std::regex("warning: ICC support is not available\n"), ""), "") << pdf;
  EXPECT_GT(pdfinfo_pages(pdf), 0);
}

}  // namespace

// Office suites give every page one shared /Resources that names every
// image and form of the document. Once the redacted page draws its copies,
// no page draws the originals, so they leave the file; one that another page
// still draws stays for that page.
TEST(RedactionLeftovers, SharedResourcesKeepNoOriginalThatNoPageDraws) {
  for (bool flattened : {false, true})
  for (bool third_page_draws_photo : {false, true}) {
    SCOPED_TRACE(std::string(flattened ? "flattened redact boxes, " : "apply_redactions, ") +
                 (third_page_draws_photo ? "page 3 draws the photo too" : "only page 1 draws the photo"));
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::string jpeg = make_jpeg(64, 48, 90, 7);
    // Entropy-coded bytes of the picture (its header tables are those of
    // any JPEG of this quality, the blanked copy's included).
    const std::string photo_bytes = jpeg.substr(jpeg.size() - 120, 100);
    {
      QPDF q;
      q.emptyPDF();
      OH font = helvetica(q);
      OH photo = stream(q, jpeg, "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /DCTDecode >>");
      OH chart = stream(q, std::string(64 * 48 * 3, '\x60'),
                        "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>");
      OH form = stream(q, "BT /F1 14 Tf 10 10 Td (formsecret visible) Tj ET",
                       "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] >>");
      OH fres = OH::newDictionary();
      fres.replaceKey("/Font", OH::parse("<< >>"));
      fres.getKey("/Font").replaceKey("/F1", font);
      form.getDict().replaceKey("/Resources", fres);
      OH shared = q.makeIndirectObject(OH::parse("<< /Font << >> /XObject << >> >>"));
      shared.getKey("/Font").replaceKey("/F1", font);
      shared.getKey("/XObject").replaceKey("/Im1", photo);
      shared.getKey("/XObject").replaceKey("/Im2", chart);
      shared.getKey("/XObject").replaceKey("/Fm1", form);
      add_page(q, "q 200 0 0 150 72 500 cm /Im1 Do Q q 1 0 0 1 72 300 cm /Fm1 Do Q BT /F1 12 Tf 72 200 Td (page one) Tj ET",
               shared);
      add_page(q, "q 200 0 0 150 72 500 cm /Im2 Do Q BT /F1 12 Tf 72 200 Td (page two) Tj ET", shared);
      add_page(q, std::string(third_page_draws_photo ? "q 100 0 0 75 72 500 cm /Im1 Do Q " : "") +
                      "BT /F1 12 Tf 72 200 Td (page three) Tj ET",
               shared);
      save_plain(q, in);
    }
    ASSERT_TRUE(contains(read_bytes(in), photo_bytes));
    auto word = annot_fixtures::word_box(in, "formsecret");
    ASSERT_TRUE(word);
    RedactionArea over_word = around(*word, 1);
    if (flattened) {
      std::vector<FlattenAnnotation> boxes;
      for (const RedactionArea& a : {area(70, 498, 274, 652), over_word}) {
        FlattenAnnotation f;
        f.type = "redact", f.color = "#000000";
        f.x = float(a.x), f.y = float(a.y), f.width = float(a.width), f.height = float(a.height);
        boxes.push_back(f);
      }
      ASSERT_TRUE(flatten_annotations(in, boxes, out).ok());
    } else {
      ASSERT_TRUE(apply_redactions(in, out, {area(70, 498, 274, 652), over_word}).ok());
    }

    readers_take(out);
    const std::string bytes = read_bytes(out), qdf = annot_fixtures::qdf_text(out);
    EXPECT_FALSE(contains(qdf, "formsecret")) << "the original form is gone from the file";
    EXPECT_TRUE(contains(pdftotext(out, 1), "visible"));
    EXPECT_FALSE(contains(pdftotext(out, 1), "formsecret"));
    bool photo_extracted = false;
    for (const auto& [name, data] : mutool_extract(out)) photo_extracted |= data == jpeg;
    EXPECT_EQ(contains(bytes, photo_bytes), third_page_draws_photo);
    EXPECT_EQ(photo_extracted, third_page_draws_photo);
    // The pages that draw the shared objects still show them as they were.
    TempDir im;
    run_command({"pdfimages", "-j", "-f", "2", "-l", "3", out, im.file("p")});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(im.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), third_page_draws_photo ? 2u : 1u);
    if (third_page_draws_photo) EXPECT_EQ(read_bytes(im.file("p-001.jpg")), jpeg);
    EXPECT_TRUE(contains(pdftotext(out, 2), "page two"));
  }
}

// /ActualText, /Alt and /E of a marked-content sequence, and of the
// structure elements that mark it, say what its glyphs say: they go when a
// glyph is cut, inline or named, and stay elsewhere.
TEST(RedactionLeftovers, MarkedContentTextsOfCutGlyphsGo) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  {
    QPDF q;
    q.emptyPDF();
    // One resource dictionary for both pages, as office suites write it.
    OH res = q.makeIndirectObject(OH::parse("<< /Font << >> /Properties << >> >>"));
    res.getKey("/Font").replaceKey("/F1", helvetica(q));
    res.getKey("/Properties").replaceKey("/MC0", q.makeIndirectObject(OH::parse("<< /ActualText (named hidden) >>")));
    add_page(q,
             "/Span << /ActualText (inline hidden) >> BDC BT /F1 12 Tf 72 700 Td (covered) Tj ET EMC\n"
             "/P << /MCID 0 /Alt (alt hidden) /E (expansion hidden) >> BDC BT /F1 12 Tf 72 650 Td (covered) Tj ET EMC\n"
             "/Span /MC0 BDC BT /F1 12 Tf 72 600 Td (covered) Tj ET EMC\n"
             "/Span << /MCID 1 >> BDC BT /F1 12 Tf 72 625 Td (covered) Tj ET EMC\n"
             "/Span << /MCID 5 /ActualText (elsewhere kept) >> BDC BT /F1 12 Tf 300 600 Td (elsewhere) Tj ET EMC\n",
             res);
    add_page(q, "BT /F1 12 Tf 72 700 Td (second page) Tj ET", res);
    // The structure tree: a figure whose span marks MCID 0 (cut), and a
    // paragraph that marks MCID 5 (kept).
    OH page = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle();
    OH span = q.makeIndirectObject(OH::parse("<< /Type /StructElem /S /Span /K 0 /ActualText (struct hidden) >>"));
    OH figure = q.makeIndirectObject(OH::parse("<< /Type /StructElem /S /Figure /Alt (figure hidden) >>"));
    figure.replaceKey("/K", OH::newArray({span}));
    figure.replaceKey("/Pg", page);
    OH plain = q.makeIndirectObject(OH::parse("<< /Type /StructElem /S /Span /K 1 /ActualText (plain hidden) >>"));
    plain.replaceKey("/Pg", page);
    OH para = q.makeIndirectObject(OH::parse("<< /Type /StructElem /S /P /K 5 /Alt (paragraph kept) >>"));
    para.replaceKey("/Pg", page);
    OH root = q.makeIndirectObject(OH::parse("<< /Type /StructTreeRoot >>"));
    root.replaceKey("/K", OH::newArray({figure, plain, para}));
    q.getRoot().replaceKey("/StructTreeRoot", root);
    save_plain(q, in);
  }
  ASSERT_TRUE(apply_redactions(in, out, {area(60, 580, 200, 720)}).ok());
  const std::string bytes = read_bytes(out), qdf = annot_fixtures::qdf_text(out);
  for (const char* gone : {"inline hidden", "named hidden", "alt hidden", "expansion hidden", "covered",
                           "struct hidden", "figure hidden", "plain hidden"}) {
    EXPECT_FALSE(contains(bytes, gone)) << gone;
    EXPECT_FALSE(contains(qdf, gone)) << gone;
  }
  EXPECT_TRUE(contains(qdf, "/MCID 0")) << "the sequence itself stays";
  EXPECT_TRUE(contains(qdf, "(elsewhere kept)"));
  EXPECT_TRUE(contains(qdf, "(paragraph kept)"));
  EXPECT_TRUE(contains(pdftotext(out, 1), "elsewhere kept"));
  readers_take(out);
}

// Annotations over an area go with their pop-ups and, for widgets, their
// fields; a field that keeps another widget keeps its value for it.
TEST(RedactionLeftovers, AnnotationsOverTheAreaGo) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  {
    QPDF q;
    q.emptyPDF();
    OH font = helvetica(q);
    OH res = OH::parse("<< /Font << >> >>");
    res.getKey("/Font").replaceKey("/F1", font);
    OH page = add_page(q, "BT /F1 12 Tf 72 700 Td (alpha beta gamma) Tj ET", res);
    auto ap = [&](const std::string& text) {
      OH s = stream(q, "BT /F1 10 Tf 2 4 Td (" + text + ") Tj ET", "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] >>");
      s.getDict().replaceKey("/Resources", res);
      return s;
    };
    OH note = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Text /Rect [100 690 120 710] /Contents (note hidden) >>"));
    OH popup = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Popup /Rect [400 600 550 700] >>"));
    note.replaceKey("/Popup", popup);
    popup.replaceKey("/Parent", note);
    OH far = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 140] /Contents (far note) /DA (/F1 10 Tf) >>"));
    OH field = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (field hidden) /Rect [72 660 272 680] >>"));
    field.replaceKey("/AP", OH::parse("<< >>"));
    field.getKey("/AP").replaceKey("/N", ap("field hidden"));
    OH parent = q.makeIndirectObject(OH::parse("<< /FT /Tx /T (twice) /V (shown twice) >>"));
    OH kid1 = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Widget /Rect [72 640 272 658] >>"));
    OH kid2 = q.makeIndirectObject(OH::parse("<< /Type /Annot /Subtype /Widget /Rect [72 200 272 218] >>"));
    for (OH k : {kid1, kid2}) {
      k.replaceKey("/Parent", parent);
      k.replaceKey("/AP", OH::parse("<< >>"));
      k.getKey("/AP").replaceKey("/N", ap("shown twice"));
      k.replaceKey("/P", page);
    }
    parent.replaceKey("/Kids", OH::newArray({kid1, kid2}));
    // An annotation written inline in /Annots goes as well.
    OH inline_square = OH::parse("<< /Type /Annot /Subtype /Square /Rect [80 690 90 700] /Contents (inline hidden) >>");
    page.replaceKey("/Annots", OH::newArray({note, popup, far, field, inline_square, kid1, kid2}));
    OH acro = OH::parse("<< /Fields [] /DA (/F1 10 Tf) >>");
    acro.replaceKey("/Fields", OH::newArray({field, parent}));
    acro.replaceKey("/CO", OH::newArray({field}));
    q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(acro));
    save_plain(q, in);
  }
  ASSERT_TRUE(contains(pdftotext(in, 1), "field hidden"));
  ASSERT_TRUE(apply_redactions(in, out, {area(60, 636, 290, 715)}).ok());
  readers_take(out);
  const std::string bytes = read_bytes(out), qdf = annot_fixtures::qdf_text(out);
  for (const char* gone : {"note hidden", "field hidden", "inline hidden", "/Popup"}) {
    EXPECT_FALSE(contains(bytes, gone)) << gone;
    EXPECT_FALSE(contains(qdf, gone)) << gone;
  }
  EXPECT_TRUE(contains(qdf, "(far note)"));
  EXPECT_TRUE(contains(qdf, "(shown twice)")) << "the field's other widget still shows its value";
  EXPECT_FALSE(contains(pdftotext(out, 1), "field hidden"));
  EXPECT_TRUE(contains(pdftotext(out, 1), "shown twice"));
  // mutool reads the form: one field named "twice" is left, with one widget.
  auto shown = run_command({"mutool", "show", out, "Root/AcroForm/Fields"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  auto annots = run_command({"mutool", "show", out, "Root/Pages/Kids/1/Annots"});
  size_t refs = 0;
  for (size_t at = annots.out.find(" R"); at != std::string::npos; at = annots.out.find(" R", at + 1)) ++refs;
  EXPECT_EQ(refs, 2u) << annots.out;
  auto kids = run_command({"mutool", "show", out, "Root/AcroForm/Fields/1/Kids"});
  EXPECT_EQ(std::count(kids.out.begin(), kids.out.end(), 'R'), 1) << kids.out;
}

// A box drawn around one word with a point of margin removes that word and
// no glyph of the single-spaced lines above and below it, in each standard
// family: glyphs are measured with the font's own ascent and descent.
TEST(RedactionLeftovers, NeighbouringSingleSpacedLinesSurvive) {
  struct Case {
    const char* font;
    double size, leading;
  };
  const Case cases[] = {{"Helvetica", 12, 13.8}, {"Helvetica", 10, 11.5}, {"Times-Roman", 12, 13.8},
                        {"Courier", 12, 13.8},   {"Helvetica", 12, 14.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.size) + "/" + std::to_string(c.leading));
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    {
      QPDF q;
      q.emptyPDF();
      OH res = OH::parse("<< /Font << >> >>");
      res.getKey("/Font").replaceKey("/F1", helvetica(q, c.font));
      std::string content = "BT /F1 " + std::to_string(c.size) + " Tf " + std::to_string(c.leading) + " TL 72 700 Td\n";
      for (int line = 1; line <= 5; ++line) {
        const std::string n = std::to_string(line);
        content += "(Ligne" + n + " Mot" + n + "b Fin" + n + "gyp) Tj T*\n";
      }
      add_page(q, content + "ET", res);
      save_plain(q, in);
    }
    auto word = annot_fixtures::word_box(in, "Mot3b");
    ASSERT_TRUE(word);
    ASSERT_TRUE(apply_redactions(in, out, {around(*word, 1)}).ok());
    auto words = pdftotext(out, 1);
    EXPECT_FALSE(contains(words, "Mot3b")) << words;
    for (int line = 1; line <= 5; ++line) {
      const std::string n = std::to_string(line);
      EXPECT_TRUE(contains(words, "Ligne" + n)) << words;
      EXPECT_TRUE(contains(words, "Fin" + n + "gyp")) << words;
      if (line != 3) EXPECT_TRUE(contains(words, "Mot" + n + "b")) << words;
    }
    EXPECT_FALSE(contains(annot_fixtures::qdf_text(out), "Mot3b"));
    readers_take(out);
  }
}

// A CMYK JPEG (with or without Adobe's marker, inverted through /Decode as
// many producers write it, or not) keeps its samples, colour space, marker
// and /Decode: outside the box every reader shows the colours it showed
// before.
TEST(RedactionLeftovers, CmykJpegKeepsItsColoursOutsideTheBox) {
  for (bool marker : {true, false}) {
    RasterImage cmyk;
    cmyk.width = 96, cmyk.height = 64, cmyk.components = 4, cmyk.adobe_marker = marker;
    for (uint32_t y = 0; y < cmyk.height; ++y)
      for (uint32_t x = 0; x < cmyk.width; ++x) {
        const unsigned char px[4] = {static_cast<unsigned char>(40 + x * 2), static_cast<unsigned char>(200 - y * 2),
                                     static_cast<unsigned char>(90), static_cast<unsigned char>(230 + (x % 8))};
        cmyk.pixels.append(reinterpret_cast<const char*>(px), 4);
      }
    std::string err;
    auto jpeg = encode_jpeg(cmyk, 95, &err);
    ASSERT_TRUE(jpeg) << err;
    for (const char* decode : {"/Decode [1 0 1 0 1 0 1 0]", ""}) {
      SCOPED_TRACE(std::string(decode) + (marker ? " with Adobe's marker" : " without a marker"));
      TempDir dir;
      const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
      {
        QPDF q;
        q.emptyPDF();
        OH img = stream(q, *jpeg, std::string("<< /Type /XObject /Subtype /Image /Width 96 /Height 64 /ColorSpace /DeviceCMYK "
                                              "/BitsPerComponent 8 /Filter /DCTDecode ") + decode + " >>");
        OH res = OH::parse("<< /XObject << >> >>");
        res.getKey("/XObject").replaceKey("/Im1", img);
        add_page(q, "q 288 0 0 192 72 400 cm /Im1 Do Q", res);
        save_plain(q, in);
      }
      // The left third of the picture.
      ASSERT_TRUE(apply_redactions(in, out, {area(72, 400, 168, 592)}).ok());
      readers_take(out);
      auto mutool_png = [&](const std::string& pdf, const std::string& png) {
        run_command({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", png, pdf, "1"});
        return decode_png(read_bytes(png));
      };
      auto before = pdftoppm_page(in, 0, 72), after = pdftoppm_page(out, 0, 72);
      auto mu_before = mutool_png(in, dir.file("b.png")), mu_after = mutool_png(out, dir.file("a.png"));
      ASSERT_TRUE(before && after && mu_before && mu_after);
      // Outside the box (x from 180 to 355, y from 205 to 385 from the top) the
      // pixels agree; inside it they are black.
      for (auto [b, a] : {std::pair{&*before, &*after}, std::pair{&*mu_before, &*mu_after}}) {
        double diff = 0;
        int n = 0;
        for (int y = 205; y < 385; ++y)
          for (int x = 180; x < 355; ++x) {
            const uint8_t* pb = &b->pixels[(size_t(y) * b->width + x) * b->channels];
            const uint8_t* pa = &a->pixels[(size_t(y) * a->width + x) * a->channels];
            for (int k = 0; k < 3; ++k) diff += std::abs(pb[k] - pa[k]);
            ++n;
          }
        EXPECT_LT(diff / n, 6.0) << "mean difference outside the box";
        const uint8_t* inside = &a->pixels[(size_t(300) * a->width + 120) * a->channels];
        EXPECT_LT(inside[0] + inside[1] + inside[2], 30);
      }
      // The samples under the box are gone from the image itself.
      QPDF q;
      q.processFile(out.c_str());
      OH im = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im1");
      EXPECT_EQ(im.getDict().getKey("/ColorSpace").getName(), "/DeviceCMYK");
      EXPECT_EQ(im.getDict().hasKey("/Decode"), std::string(decode).size() > 0);
      auto raw = im.getRawStreamData();
      auto decoded = decode_jpeg(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), &err);
      ASSERT_TRUE(decoded) << err;
      EXPECT_EQ(decoded->components, 4);
      const unsigned char* s = reinterpret_cast<const unsigned char*>(decoded->pixels.data());
      EXPECT_LT(s[(20 * 96 + 10) * 4 + 3], 8) << "a sample under the box is cleared";
      EXPECT_EQ(decoded->adobe_marker, marker);
    }
  }
}
