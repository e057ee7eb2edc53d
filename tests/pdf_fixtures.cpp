/*
 * Makes the PDFs, pictures and scripts the tests feed to the program, and reads the results back
 * with outside tools. write_pdf builds a document with qpdf from a PdfShape, hand_written_pdf
 * assembles one byte by byte, and the damage functions rewrite a finished file so that it breaks
 * in one chosen way. Tools such as pdfinfo and pdftotext run through run_command, so their verdict
 * does not rest on the code under test. The invoke functions send commands to one dispatcher that
 * lives as long as the process, wired to a scripted print dialog and a recording opener. A fixture
 * that cannot be made ends the process through die.
 */
#include "tests/pdf_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>

#include <jpeglib.h>
#include <png.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "engine/bindings.h"
#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/platform/linux_services.h"
#include "src/startup.h"
#include "src/util/app_handle.h"
#include "src/util/worker_pool.h"

extern char** environ;

namespace kavro_test {

namespace fs = std::filesystem;

namespace {

// Aborts rather than throws: a test that went on with a missing or half-made input would fail
// later for a misleading reason.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "pdf_fixtures: " << what << std::endl;
  std::abort();
}

// Writes a number as PDF content and tool arguments accept it, without an exponent: 72 gives "72"
// and 0.5 gives "0.500000". The 1e9 bound keeps the cast to an integer well within range; larger
// values take the fixed form.
std::string num(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e9) return std::to_string(static_cast<long long>(v));
  std::ostringstream s;
  s.precision(6);
  s << std::fixed << v;
  return s.str();
}

// Whole coordinates become integers and the others reals of at most four decimals, so 612 is
// stored as 612 and 10.25 as 10.25.
QPDFObjectHandle box(double llx, double lly, double urx, double ury) {
  auto a = QPDFObjectHandle::newArray();
  for (double v : {llx, lly, urx, ury})
    a.appendItem(v == std::floor(v) ? QPDFObjectHandle::newInteger(static_cast<long long>(v))
                                    : QPDFObjectHandle::newReal(v, 4, true));
  return a;
}

// A value with a fraction becomes a real whatever the shape asks for, because the integer cast
// would drop the fraction.
QPDFObjectHandle rotate_value(QPDF& pdf, const PdfShape& shape, double value) {
  QPDFObjectHandle v = shape.rotate_as_real || value != std::floor(value)
                           ? QPDFObjectHandle::newReal(value, 1, true)
                           : QPDFObjectHandle::newInteger(static_cast<long long>(value));
  return shape.rotate_indirect ? pdf.makeIndirectObject(v) : v;
}

// Makes an RGB picture stored either as JPEG data or as deflated raw samples, so that both filters
// are present in a test file. The dictionary keys set at the end are the same for both and must
// agree with the samples: three components of eight bits. A different seed changes the pixels,
// which keeps the pictures of different pages from being identical.
QPDFObjectHandle image_xobject(QPDF& pdf, int w, int h, bool jpeg, int seed) {
  QPDFObjectHandle img;
  if (jpeg) {
    img = QPDFObjectHandle::newStream(&pdf);
    img.replaceStreamData(make_jpeg(w, h, 85, seed), QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  } else {
    std::string raw(static_cast<size_t>(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        size_t i = (static_cast<size_t>(y) * w + x) * 3;
        // Red runs from 0 at the left edge to 255 at the right, and blue does the same from top to
        // bottom. The max keeps a picture one pixel wide or high from dividing by zero.
        raw[i] = static_cast<char>((x * 255) / std::max(1, w - 1));
        // Green stays within 16 steps of a base taken from the seed, and the mask wraps it into a
        // byte: seed 0 starts at 200, seed 2 at 274, which becomes 18.
        raw[i + 1] = static_cast<char>((200 + seed * 37 + ((x * y) & 15)) & 0xFF);
        raw[i + 2] = static_cast<char>((y * 255) / std::max(1, h - 1));
      }
    img = QPDFObjectHandle::newStream(&pdf);
    img.replaceStreamData(flate(raw), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  }
  auto d = img.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return img;
}

// Writes the drawing operators of one page, counted from 1. Positions are shifted by the box
// origin, so the page looks the same wherever its MediaBox starts: with an origin of 40 30 the
// title placed at 72 720 is written at 112 750.
std::string page_content(const PdfShape& shape, int page_number) {
  auto at = [&](double x, double y) { return num(shape.origin_x + x) + " " + num(shape.origin_y + y); };
  std::string c;
  if (shape.page_text) {
    c += "q 0.2 0.4 0.8 rg " + at(72, 500) + " 200 100 re f Q\n";
    c += "BT /F1 24 Tf 0 0 0 rg 1 0 0 1 " + at(72, 720) + " Tm (Kavro page " + std::to_string(page_number) + ") Tj ET\n";
    c += "BT /F1 12 Tf 0 0 0 rg 1 0 0 1 " + at(72, 680) + " Tm (alpha beta gamma) Tj ET\n";
  }
  // The condition has to match with_images in write_pdf, which tests the index from 0. If they
  // differed, the content would name /Im1 and /Im2 on a page whose resources lack them.
  if (shape.images && (page_number == 1 || shape.images_every_page)) {
    c += "q 160 0 0 120 " + at(72, 300) + " cm /Im1 Do Q\n";
    c += "q 160 0 0 120 " + at(300, 300) + " cm /Im2 Do Q\n";
  }
  // Appended last, so it paints over the standard text and pictures.
  c += shape.extra_content;
  return c;
}

// Turns one level of the outline into a chain of dictionaries and calls itself for the children.
// The nodes are indirect objects because each is reached from several places: its parent, its
// neighbours and its own children. The handles share the object behind them, so a key set through
// prev reaches the node already linked. An empty list leaves the parent without /First and /Last.
void add_outline(QPDF& pdf, QPDFObjectHandle parent, const std::vector<OutlineItem>& items,
                 const std::vector<QPDFObjectHandle>& pages) {
  QPDFObjectHandle prev;
  QPDFObjectHandle first, last;
  for (const auto& it : items) {
    auto node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    node.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(it.title));
    node.replaceKey("/Parent", parent);
    // A valid page index takes precedence over a named destination. An index outside the document
    // falls through to the name, and an item with neither gets no /Dest at all.
    if (it.page >= 0 && it.page < static_cast<int>(pages.size())) {
      auto dest = QPDFObjectHandle::newArray();
      dest.appendItem(pages[static_cast<size_t>(it.page)]);
      dest.appendItem(QPDFObjectHandle::newName("/Fit"));
      node.replaceKey("/Dest", dest);
    } else if (!it.named_dest.empty()) {
      node.replaceKey("/Dest", QPDFObjectHandle::newString(it.named_dest));
    }
    if (prev.isInitialized()) {
      prev.replaceKey("/Next", node);
      node.replaceKey("/Prev", prev);
    } else {
      first = node;
    }
    last = node;
    prev = node;
    if (!it.children.empty()) {
      add_outline(pdf, node, it.children, pages);
      node.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(it.children.size())));
    }
  }
  if (first.isInitialized()) {
    parent.replaceKey("/First", first);
    parent.replaceKey("/Last", last);
  }
}

}  // namespace

std::string flate(const std::string& data) {
  Pl_Buffer buf("flate");
  Pl_Flate deflate("deflate", &buf, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The deflater holds data back until finish, and the buffer can be taken only after finish has
  // been passed on to it.
  deflate.finish();
  auto b = buf.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}


// --- TempDir ----------------------------------------------------------------

TempDir::TempDir() {
  // mkdtemp replaces the six X characters inside this very string, so it has to be writable and is
  // kept as the path afterwards.
  std::string tmpl = (fs::temp_directory_path() / "kavro-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw for a failed removal, which matters in a destructor: it may
  // run while a failing test is already unwinding.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

// --- PDFs -------------------------------------------------------------------

void write_pdf(const std::string& path, const PdfShape& shape) {
  // The page tree comes first because the form field and the outline refer to finished pages. The
  // optional parts then hang off the catalog one by one, and nothing reaches the disk until the
  // writer runs at the end. An exception from qpdf anywhere on the way ends in die.
  try {
    QPDF pdf;
    pdf.emptyPDF();
    auto root = pdf.getRoot();
    auto pages_root = root.getKey("/Pages");

    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    auto resources = QPDFObjectHandle::newDictionary();
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    // Resources with the two images; each page of images_every_page gets its own.
    auto image_resources = [&](int seed) {
      // A copy is needed because /XObject is added to it; writing into the shared dictionary would
      // give pictures to pages meant to have none. The font stays shared, being an indirect
      // object.
      auto r = resources.shallowCopy();
      auto xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Im1", image_xobject(pdf, shape.image_width, shape.image_height, true, seed));
      xobjects.replaceKey("/Im2", image_xobject(pdf, shape.image_width, shape.image_height, false, seed));
      r.replaceKey("/XObject", xobjects);
      return r;
    };

    // Builds a new box at each call, so with indirect_boxes the pages have separate MediaBox
    // objects and editing one leaves the others alone.
    auto media = [&] {
      auto b = box(shape.origin_x, shape.origin_y, shape.origin_x + shape.width, shape.origin_y + shape.height);
      return shape.indirect_boxes ? pdf.makeIndirectObject(b) : b;
    };

    QPDFObjectHandle parent = pages_root;
    // Puts a second /Pages node between the root and the pages. MediaBox and Resources then sit on
    // the root only, and a page has to find them two levels up. Without inherit, parent remains
    // the root and receives the pages directly.
    if (shape.inherit) {
      parent = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      parent.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
      parent.replaceKey("/Parent", pages_root);
      pages_root.replaceKey("/MediaBox", media());
      pages_root.replaceKey("/Resources", resources);
      auto kids = QPDFObjectHandle::newArray();
      kids.appendItem(parent);
      pages_root.replaceKey("/Kids", kids);
      pages_root.replaceKey("/Count", QPDFObjectHandle::newInteger(shape.pages));
    }
    // Set on the root, so it applies to the pages that have no /Rotate of their own.
    if (shape.root_rotate) pages_root.replaceKey("/Rotate", rotate_value(pdf, shape, *shape.root_rotate));

    auto kids = QPDFObjectHandle::newArray();
    std::vector<QPDFObjectHandle> pages;
    for (int i = 0; i < shape.pages; ++i) {
      auto page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      page.replaceKey("/Parent", parent);
      const bool with_images = shape.images && (i == 0 || shape.images_every_page);
      // Under inherit a page normally carries neither key. A page with pictures still needs its
      // own Resources, which replace the inherited ones as a whole, hence the copy that keeps the
      // font.
      if (!shape.inherit || with_images) {
        if (!shape.inherit) page.replaceKey("/MediaBox", media());
        page.replaceKey("/Resources", with_images ? image_resources(i) : resources);
      }
      if (shape.crop_box) {
        const auto& c = *shape.crop_box;
        auto b = box(c[0], c[1], c[2], c[3]);
        page.replaceKey("/CropBox", shape.indirect_boxes ? pdf.makeIndirectObject(b) : b);
      }
      // The list may be shorter than the document: with two entries and five pages, the last three
      // get no /Rotate and take the root's value, if there is one.
      if (static_cast<size_t>(i) < shape.page_rotate.size())
        page.replaceKey("/Rotate", rotate_value(pdf, shape, shape.page_rotate[static_cast<size_t>(i)]));
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, page_content(shape, i + 1)));
      kids.appendItem(page);
      pages.push_back(page);
    }
    // Fills the lowest /Pages node. Under inherit, the root above already lists that node and has
    // the same page count, since /Count is a number of pages and not of direct kids.
    parent.replaceKey("/Kids", kids);
    parent.replaceKey("/Count", QPDFObjectHandle::newInteger(shape.pages));

    if (shape.form_field && !pages.empty()) {
      // The appearance paints a green box of 200 by 40, the same size as the field's /Rect, so it
      // is shown unscaled and is easy to find in a rendered page.
      auto ap = QPDFObjectHandle::newStream(&pdf, "0 0.8 0 rg 0 0 200 40 re f\n");
      ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      ap.getDict().replaceKey("/BBox", box(0, 0, 200, 40));
      // One dictionary serves as both form field and page annotation, so it has to be listed in
      // the page's /Annots and in the form's /Fields. In just one of them it would be drawn
      // without being a field, or be a field without a place.
      auto field = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
      field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
      field.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
      field.replaceKey("/T", QPDFObjectHandle::newString(shape.field_name));
      field.replaceKey("/V", QPDFObjectHandle::newString(shape.field_value));
      field.replaceKey("/Rect", box(shape.origin_x + 72, shape.origin_y + 100, shape.origin_x + 272, shape.origin_y + 140));
      field.replaceKey("/F", QPDFObjectHandle::newInteger(4));
      field.replaceKey("/P", pages[0]);
      auto apdict = QPDFObjectHandle::newDictionary();
      apdict.replaceKey("/N", ap);
      field.replaceKey("/AP", apdict);
      auto annots = QPDFObjectHandle::newArray();
      annots.appendItem(field);
      pages[0].replaceKey("/Annots", annots);
      auto acro = QPDFObjectHandle::newDictionary();
      auto fields = QPDFObjectHandle::newArray();
      fields.appendItem(field);
      acro.replaceKey("/Fields", fields);
      root.replaceKey("/AcroForm", acro);
    }

    if (shape.page_labels) {
      // The first page is labelled i in small roman numerals; from the second page decimal
      // numbering starts afresh, so that page is labelled 1.
      root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 1 << /S /D >>] >>"));
    }
    if (shape.attachment) {
      // The bytes go into a stream, a file specification points at the stream, and the catalog's
      // name tree lists the specification under the file name. A reader starts from the tree, so
      // all three links are needed.
      auto data = QPDFObjectHandle::newStream(&pdf, shape.attachment->second);
      data.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
      auto filespec = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Filespec >>"));
      filespec.replaceKey("/F", QPDFObjectHandle::newString(shape.attachment->first));
      filespec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(shape.attachment->first));
      auto ef = QPDFObjectHandle::newDictionary();
      ef.replaceKey("/F", data);
      filespec.replaceKey("/EF", ef);
      auto names = QPDFObjectHandle::newArray();
      names.appendItem(QPDFObjectHandle::newString(shape.attachment->first));
      names.appendItem(filespec);
      auto tree = QPDFObjectHandle::newDictionary();
      tree.replaceKey("/Names", names);
      auto name_dict = QPDFObjectHandle::newDictionary();
      name_dict.replaceKey("/EmbeddedFiles", tree);
      root.replaceKey("/Names", name_dict);
    }
    if (shape.xmp) {
      auto meta = QPDFObjectHandle::newStream(
          &pdf, "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq><rdf:li>Kavro XMP</rdf:li></rdf:Seq>"
                "</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
      meta.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
      meta.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
      root.replaceKey("/Metadata", meta);
    }

    if (!shape.outline.empty()) {
      auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
      add_outline(pdf, outlines, shape.outline, pages);
      outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(shape.outline.size())));
      root.replaceKey("/Outlines", outlines);
    }

    if (shape.title || shape.author || shape.subject) {
      auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      if (shape.title) info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(*shape.title));
      if (shape.author) info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(*shape.author));
      if (shape.subject) info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(*shape.subject));
      pdf.getTrailer().replaceKey("/Info", info);
    }

    QPDFWriter w(pdf, path.c_str());
    // A fixed document ID in place of one made from time and content, so that the same shape gives
    // repeatable output.
    w.setStaticID(true);
    // The writer compresses plain streams by default. Preserving them leaves the page operators
    // readable in the file's bytes, while the pictures keep the filters they were given.
    if (shape.uncompressed_content) w.setStreamDataMode(qpdf_s_preserve);
    // damage_beyond_qpdf needs a file written this way.
    if (shape.object_streams) w.setObjectStreamMode(qpdf_o_generate);
    if (shape.linearize) w.setLinearization(true);
    w.write();
  } catch (std::exception& e) {
    die(std::string("write_pdf: ") + e.what());
  }
}

std::string text_pdf(const std::string& path, int pages) {
  PdfShape shape;
  shape.pages = pages;
  write_pdf(path, shape);
  return path;
}

// The user password comes before the owner password, and the lone -- ends the encryption options.
// Warnings also give a nonzero exit code from qpdf, so the input has to be sound.
void encrypt_pdf(const std::string& in, const std::string& out, const std::string& user, const std::string& owner) {
  auto r = run_command({"qpdf", "--encrypt", user, owner, "256", "--", in, out});
  if (r.exit_code != 0) die("qpdf --encrypt failed: " + r.err);
}

// Numbers the objects from 1 in the order given and computes the cross-reference table from where
// they land. The first object has to be the catalog, because the trailer names 1 0 R as /Root.
// Nothing is checked or repaired, so a caller can place broken objects in a file whose table is
// still right.
std::string hand_written_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended: the header is nine bytes long, so the first object
    // starts at offset 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count is one more than the objects because entry 0, the head of the free list, is part of
  // the table.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char entry[24];
    // An entry must be exactly 20 bytes, the space before the line break included, since readers
    // jump to entry n by multiplication. Offset 9 gives 0000000009 00000 n.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         (trailer_extra.empty() ? "" : trailer_extra + " ") + ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Three bookmarks, objects 5 to 7, on a single page. The middle one takes its /Prev from the
// caller: "5 0 R" makes a sound chain, while another value breaks the backward links and leaves
// the /Next links whole.
std::string outline_pdf(const std::string& prev) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources << >> >>",
      "<< /Type /Outlines /First 5 0 R /Last 7 0 R /Count 3 >>",
      "<< /Title (Uno) /Parent 4 0 R /Next 6 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (Due) /Parent 4 0 R /Prev " + prev + " /Next 7 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (Tre) /Parent 4 0 R /Prev 6 0 R /Dest [3 0 R /Fit] >>",
      "<< /Length 11 >>\nstream\n0 0 m 9 9 l\nendstream",
  };
  return hand_written_pdf(objects);
}

std::string pageless_pdf(bool null_pages) {
  // A large content-like stream beside the catalog: a writer that keeps
  // only what the missing page tree reaches answers with a file far smaller.
  std::string big;
  // 19 bytes repeated 20000 times make 380000 bytes, in an object that no other object refers to.
  for (int i = 0; i < 20000; ++i) big += "q 1 0 0 1 0 0 cm Q\n";
  return hand_written_pdf({
      std::string("<< /Type /Catalog ") + (null_pages ? "/Pages null " : "") + "/AcroForm << /Fields [] >> >>",
      "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big + "\nendstream",
      "<< /Title (Senza pagine) >>",
  }, "/Info 3 0 R");
}

// Makes a run-length coded Radiance picture of 64 by 64 and cuts it off partway through the
// pixels. The header still promises 64 rows, so a reader learns of the loss only while decoding.
std::string truncated_radiance() {
  const int w = 64, h = 64;
  std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 64\n";
  const size_t header = bytes.size();
  for (int y = 0; y < h; ++y) {
    // The four bytes that open a run-length coded row: two markers and the width in two bytes. The
    // list form of the constructor keeps the zero byte, which a C string would end at.
    bytes += std::string{2, 2, 0, static_cast<char>(w)};
    // One run per channel: 128 plus 64 says that the next byte is repeated 64 times. The first
    // three channels change from row to row, up to 63 * 4 + 2 = 254, and the fourth stays at 128.
    for (int c = 0; c < 4; ++c) bytes += std::string{static_cast<char>(128 + w), static_cast<char>(c < 3 ? y * 4 + c : 128)};
  }
  // A row takes 4 + 4 * 2 = 12 bytes. The cut keeps 30 whole rows and 6 bytes of the next, which
  // are its opening bytes and one channel.
  return bytes.substr(0, header + 12 * 30 + 6);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) die("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, so callers see missing and empty alike.
std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void damage_xref_offsets(const std::string& in, const std::string& out) {
  std::string b = read_bytes(in);
  // The line break in front keeps the search from stopping at startxref, which ends in the same
  // letters. The last table is taken, and the objects before it are left untouched.
  size_t x = b.rfind("\nxref");
  if (x == std::string::npos) die("damage_xref_offsets: no classic xref table in " + in);
  // Each in-use entry is "oooooooooo ggggg n": shift every offset by 3 bytes.
  static const std::regex entry("(\\d{10}) (\\d{5}) n");
  std::string head = b.substr(0, x), tail = b.substr(x);
  std::string result;
  auto begin = std::sregex_iterator(tail.begin(), tail.end(), entry);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    result += tail.substr(last, static_cast<size_t>(it->position()) - last);
    // An entry of 0000000015 becomes 0000000018: still ten digits, so the table keeps its length
    // and layout and only the targets are wrong. Free entries end in f and do not match.
    long long off = std::stoll((*it)[1].str()) + 3;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010lld %s n", off, (*it)[2].str().c_str());
    result += buf;
    last = static_cast<size_t>(it->position() + it->length());
  }
  result += tail.substr(last);
  write_bytes(out, head + result);
}

void damage_beyond_qpdf(const std::string& in, const std::string& out) {
  std::string b = read_bytes(in);
  size_t x = b.rfind("startxref");
  if (x == std::string::npos || b.find("/ObjStm") == std::string::npos)
    die("damage_beyond_qpdf: " + in + " has no object streams");
  // The cross-reference stream is lost; qpdf's recovery finds no trailer
  // (it lives in that stream), PDFium rebuilds from the object streams.
  write_bytes(out, b.substr(0, x) + "startxref\n99999\n%%EOF\n");
}

// Makes the object header of an inner /Pages node unreadable, which cuts off the pages below it.
// The file needs such a node, as written by write_pdf with inherit set.
void damage_page_tree_node(const std::string& in, const std::string& out) {
  std::string bytes = read_bytes(in);
  std::smatch node;
  // The root of the tree has no /Parent, so asking for one selects an inner node. Excluding >
  // keeps the match within a single dictionary.
  const std::regex intermediate(R"((\d+) 0 obj\s*<<[^>]*/Parent[^>]*/Type /Pages)");
  if (!std::regex_search(bytes, node, intermediate)) die("damage_page_tree_node: " + in + " has no intermediate /Pages node");
  // Skips the object number and the three characters " 0 " to land on obj: for "12 0 obj" that is
  // 5 past the start. The replacement has the same length, so the offsets of the other objects
  // stay true.
  const size_t at = static_cast<size_t>(node.position(0)) + node[1].length() + 3;
  bytes.replace(at, 3, "xxx");
  write_bytes(out, bytes);
}

std::string make_jpeg(int width, int height, int quality, int seed) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // libjpeg allocates this buffer and may replace it as the picture grows. The pointer and size
  // are final only after jpeg_finish_compress, and the memory is the caller's to free.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  // The colour space has to be set before jpeg_set_defaults, which chooses its settings from it,
  // and the quality after it, or the defaults would overwrite it.
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (c.next_scanline < c.image_height) {
    int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>((200 + seed * 53 + y) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>((x * 255) / std::max(1, width - 1));
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(((x ^ y) * 7) & 0xFF);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

// --- External programs -------------------------------------------------------

std::string write_script(const std::string& path, const std::string& body) {
  write_bytes(path, "#!/bin/sh\n" + body + "\n");
  if (::chmod(path.c_str(), 0755) != 0) die("cannot make " + path + " executable");
  return path;
}

// Runs a program found through PATH, without a shell, and collects both outputs until they close.
// Arguments are passed as they are, so spaces and quotes in file names need no care. A program
// that cannot be started leaves a message in err.
CommandOutput run_command(const std::vector<std::string>& argv) {
  CommandOutput result;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of other programs started at the same moment; a stray copy
  // of the write end would hold back the end of file. The copies made by adddup2 as 1 and 2 do not
  // carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // A program that tries to read its input gets end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Both pipes are watched together. Reading one to its end first could hang for good, with the
  // program blocked on a full error pipe while the test waits for its output.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A hang-up can arrive with data still in the pipe, so reading goes on until it returns 0.
      // An interrupted read leaves the pipe open for the next round.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe can keep its place in the array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Asks for three signs at once: exit code 0, nothing on the error output, and qpdf's own sentence
// that it found no errors. The report is filled in before the verdict, so a failing test can print
// it.
bool qpdf_check_clean(const std::string& path, std::string* report) {
  auto r = run_command({"qpdf", "--check", path});
  if (report) *report = r.out + r.err;
  return r.exit_code == 0 && r.err.empty() && r.out.find("No syntax or stream encoding errors") != std::string::npos;
}

// Reads the number from the "Pages:" line, and gives -1 when the tool fails or the line is absent.
int pdfinfo_pages(const std::string& path) {
  auto r = run_command({"pdfinfo", path});
  if (r.exit_code != 0) return -1;
  std::smatch m;
  static const std::regex pages("Pages:\\s+(\\d+)");
  if (!std::regex_search(r.out, m, pages)) return -1;
  return std::stoi(m[1].str());
}

int qpdf_page_count(const std::string& path) {
  auto r = run_command({"qpdf", "--show-npages", path});
  if (r.exit_code != 0 && r.exit_code != 3) return -1;  // 3: warnings only
  return std::stoi(r.out);
}

std::vector<int> pdfinfo_rotations(const std::string& path) {
  std::vector<int> out;
  int n = pdfinfo_pages(path);
  if (n <= 0) return out;
  // The page range makes pdfinfo print one line per page, such as "Page 1 rot: 90". That is why
  // the page count is asked for first; if it fails, the list is empty.
  auto r = run_command({"pdfinfo", "-f", "1", "-l", std::to_string(n), path});
  static const std::regex rot("Page\\s+\\d+ rot:\\s+(\\d+)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), rot); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

// Sizes are in points and in page order: "Page 1 size: 612 x 792 pts" gives {612, 792}.
std::vector<std::array<double, 2>> pdfinfo_page_sizes(const std::string& path) {
  std::vector<std::array<double, 2>> out;
  int n = pdfinfo_pages(path);
  if (n <= 0) return out;
  auto r = run_command({"pdfinfo", "-f", "1", "-l", std::to_string(n), path});
  static const std::regex size("Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), size); it != std::sregex_iterator(); ++it)
    out.push_back({std::stod((*it)[1].str()), std::stod((*it)[2].str())});
  return out;
}

std::string pdfinfo_field(const std::string& path, const std::string& field) {
  auto r = run_command({"pdfinfo", path});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The name has to start the line, so a value that happens to contain it is not taken. A field
    // that is absent and one that is blank both give an empty string.
    if (line.rfind(field + ":", 0) == 0) {
      std::string v = line.substr(field.size() + 1);
      size_t s = v.find_first_not_of(' ');
      return s == std::string::npos ? "" : v.substr(s);
    }
  }
  return "";
}

// A page of 0 or less means the whole document. The final "-" sends the text to standard output,
// where run_command picks it up.
std::string pdftotext(const std::string& path, int page) {
  std::vector<std::string> argv = {"pdftotext", "-layout"};
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {path, "-"});
  return run_command(argv).out;
}

// --- Pictures ---------------------------------------------------------------

std::optional<Image> decode_png(const std::string& bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // Whatever the file holds, grey or palette included, libpng converts it to four bytes per pixel,
  // so comparisons deal with one layout.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.channels = 4;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 asks for tightly packed rows, which is the size PNG_IMAGE_SIZE reserved.
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// Reads the header fields as stored, without decoding, so a test can tell the file's real depth
// and colour type, which decode_png hides.
std::optional<PngHeader> png_header(const std::string& b) {
  static const char sig[] = "\x89PNG\r\n\x1a\n";
  // 33 bytes are the signature (8) and the whole first chunk: length 4, name 4, data 13 and
  // checksum 4. The chunk's data therefore starts at 16.
  if (b.size() < 33 || b.compare(0, 8, std::string(sig, 8)) != 0 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    // Without the step through unsigned char, a byte of 128 or more could be sign-extended and
    // fill the upper bits with ones.
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
  };
  PngHeader h;
  h.width = be32(16);
  h.height = be32(20);
  h.bit_depth = static_cast<unsigned char>(b[24]);
  h.color_type = static_cast<unsigned char>(b[25]);
  return h;
}

// Takes an index from 0 and passes a page number from 1. The picture is decoded into memory before
// the temporary folder goes away with the function.
std::optional<Image> pdftoppm_page(const std::string& pdf, int page_index, double dpi) {
  TempDir dir;
  std::string prefix = dir.file("page");
  std::string n = std::to_string(page_index + 1);
  // -singlefile drops the page number from the output name, which would otherwise vary with the
  // length of the document.
  auto r = run_command({"pdftoppm", "-cropbox", "-f", n, "-l", n, "-r", num(dpi), "-png", "-singlefile", pdf, prefix});
  if (r.exit_code != 0) return std::nullopt;
  return decode_png(read_bytes(prefix + ".png"));
}

// Gives the share of pixels that differ, from 0 to 1: 50 pixels out of 100 by 50 give 0.01. One
// pixel of difference in width or height is allowed, as renderers round page sizes differently,
// and the common area is compared; a larger difference counts as wholly different.
double pixel_difference(const Image& a, const Image& b, int tolerance) {
  if (std::abs(a.width - b.width) > 1 || std::abs(a.height - b.height) > 1) return 1.0;
  int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  if (w <= 0 || h <= 0) return 1.0;
  size_t differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The rows are found with the picture's own width, since the two may differ by one.
      const uint8_t* pa = &a.pixels[(static_cast<size_t>(y) * a.width + x) * a.channels];
      const uint8_t* pb = &b.pixels[(static_cast<size_t>(y) * b.width + x) * b.channels];
      // Three channels are compared and alpha is left out. A difference equal to the tolerance
      // still passes, and a pixel counts once however many channels are off.
      for (int c = 0; c < 3; ++c)
        if (std::abs(pa[c] - pb[c]) > tolerance) {
          ++differing;
          break;
        }
    }
  return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

// --- PDFium -----------------------------------------------------------------

std::string resource_dir() {
#ifdef KAVRO_SOURCE_DIR
  // Fixed at build time, so the tests find it from any working folder; the fallback depends on
  // where they are started.
  return std::string(KAVRO_SOURCE_DIR) + "/resources";
#else
  return (fs::current_path() / "resources").string();
#endif
}

void ensure_pdfium_search_dirs() { kavro_pdf_engine::bindings::set_extra_search_dirs({resource_dir()}); }

namespace {

// What commands see as the system: the printers are the CUPS ones, while the dialog and the opener
// are test doubles. services is built from the three members above it and has to stay last,
// because members are initialised in order of declaration.
struct TestSystem {
  std::unique_ptr<kavro_desktop_lib::Printers> printers = kavro_desktop_lib::platform::cups_printers();
  ScriptedPrintDialog dialog;
  RecordingOpener opener;
  kavro_desktop_lib::SystemServices services{*printers, dialog, opener};
};

TestSystem& system_fakes() {
  // Never deleted, so a worker thread still busy at exit cannot find it destroyed.
  static TestSystem* s = new TestSystem();  // lives until exit, like the app's
  return *s;
}

// The state a running program would hold, made once and shared by all invokes; what one command
// leaves in auth or pending is there for the next. The dispatcher is built from the other members
// and has to remain the last one.
struct InvokeContext {
  kavro_desktop_lib::NullAppHandle app;
  kavro_desktop_lib::AuthState auth;
  kavro_desktop_lib::PendingFile pending;
  kavro_desktop_lib::WorkerPool pool{4};
  kavro_desktop_lib::commands::Dispatcher dispatcher{{app, auth, pending, system_fakes().services}, pool};
};

InvokeContext& invoke_context() {
  // Comes before the context is made, so the folders are known by the time a command can need
  // PDFium.
  ensure_pdfium_search_dirs();
  static InvokeContext* ctx = new InvokeContext();  // lives until exit, like the app's
  return *ctx;
}

}  // namespace

// These three reach the same objects the dispatcher was given, so a test can script them before an
// invoke and look at them afterwards.
kavro_desktop_lib::SystemServices& test_system() { return system_fakes().services; }
RecordingOpener& test_opener() { return system_fakes().opener; }
ScriptedPrintDialog& test_print_dialog() { return system_fakes().dialog; }

// Waits for the reply and returns it as it came; a refused command is an Answer with ok false,
// whose text message_of extracts.
Answer invoke(const std::string& command, const nlohmann::json& args) {
  // Through text, as the page's arguments arrive (numbers typed as parsed).
  auto reply = invoke_context().dispatcher.invoke_blocking(
      command, kavro_desktop_lib::commands::Payload::of(nlohmann::json::parse(args.dump())));
  return Answer{reply.ok, reply.value};
}

// Errors arrive as an object with a message or as a bare string. An object without a message gives
// an empty string, and other values give their JSON text, so null reads as "null".
std::string message_of(const Answer& a) {
  if (a.value.is_object()) return a.value.value("message", "");
  return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
}

void invoke_with_answer(const std::string& command, const nlohmann::json& args, std::function<void(Answer)> on_answer) {
  // The callback is moved into the closure, so it does not depend on this call still being active
  // when the reply comes.
  invoke_context().dispatcher.invoke(
      command, kavro_desktop_lib::commands::Payload::of(nlohmann::json::parse(args.dump())),
      [on_answer = std::move(on_answer)](kavro_desktop_lib::commands::Reply r) { on_answer(Answer{r.ok, r.value}); });
}

// Starts all the calls before waiting for one, and returns the answers in the order of the calls,
// whichever finished first.
std::vector<Answer> invoke_concurrently(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  // Sized once and not changed afterwards, because the callbacks keep pointers to its elements.
  std::vector<std::promise<Answer>> promises(calls.size());
  std::vector<std::future<Answer>> futures;
  for (auto& p : promises) futures.push_back(p.get_future());
  for (size_t i = 0; i < calls.size(); ++i) {
    auto* promise = &promises[i];
    invoke_with_answer(calls[i].first, calls[i].second, [promise](Answer a) { promise->set_value(std::move(a)); });
  }
  std::vector<Answer> out;
  // Waiting here for all answers also keeps the promises alive until they have been given their
  // values.
  for (auto& f : futures) out.push_back(f.get());
  return out;
}

// Gives bare file names in no particular order, so sort them or use a set before comparing. A
// temporary folder that cannot be opened gives an empty list.
std::vector<std::string> temp_files_with_prefix(const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace kavro_test
