/*
 * Opens a PDF held in memory, finds the first image among the top-level objects of its first page
 * and copies PDFium's decoded bitmap into tightly packed grey or RGB rows. When alpha is asked
 * for, a second pass renders the same image object and keeps just the fourth byte of each pixel.
 * The size check comes before either pass, and each failure returns a PictureError instead of
 * partial samples.
 */
#include "engine/picture_samples.h"

#include "engine/handles.h"

namespace kavro_pdf_engine {

Expected<PictureSamples, PictureError> first_picture_samples(const bindings::Pdfium& api, std::string pdf,
                                                             uint64_t max_bytes, bool alpha) {
  // Declared first so that it is destroyed last, after the bitmaps, the page and the document have
  // gone.
  bindings::PdfiumGuard guard;
  auto doc = Document::open_memory(api, std::move(pdf));
  if (!doc) return PictureError{doc.error().text};
  auto page = doc->load_page(0);
  if (!page) return PictureError{page.error().text};
  FPDF_PAGEOBJECT image = nullptr;
  const int n = api.FPDFPage_CountObjects(page->get());
  for (int i = 0; i < n && !image; ++i) {
    FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page->get(), i);
    if (obj && api.FPDFPageObj_GetType(obj) == FPDF_PAGEOBJ_IMAGE) image = obj;
  }
  if (!image) return PictureError{"nessuna immagine nella pagina"};
  unsigned w = 0, h = 0;
  if (!api.FPDFImageObj_GetImagePixelSize(image, &w, &h) || w == 0 || h == 0)
    return PictureError{"dimensioni dell'immagine non leggibili"};
  // Counts four bytes a pixel whatever the format, so a 1000 x 1000 grey picture needs a limit of
  // at least 4,000,000.
  if (uint64_t(w) * h * 4 > max_bytes)
    return PictureError{"immagine di " + std::to_string(w) + " x " + std::to_string(h) + " pixel oltre il limite di memoria"};
  FPDF_BITMAP raw = api.FPDFImageObj_GetBitmap(image);
  if (!raw) return PictureError{"PDFium non riesce a decodificare l'immagine"};
  auto bitmap = Bitmap::adopt(api, raw);
  const int bw = bitmap.width(), bh = bitmap.height(), stride = bitmap.stride(), format = bitmap.format();
  const uint8_t* src = bitmap.buffer();
  if (!src || bw <= 0 || bh <= 0 || format == FPDFBitmap_Unknown)
    return PictureError{"PDFium non riesce a decodificare l'immagine"};
  PictureSamples out;
  out.width = uint32_t(bw), out.height = uint32_t(bh);
  out.components = format == FPDFBitmap_Gray ? 1 : 3;
  // Bytes a pixel in the source, which can differ from those written: a four-byte format is read
  // in steps of 4 and stored as 3.
  const int bpp = format == FPDFBitmap_Gray ? 1 : format == FPDFBitmap_BGR ? 3 : 4;
  out.pixels.resize(size_t(bw) * bh * size_t(out.components));
  for (int y = 0; y < bh; ++y) {
    const uint8_t* row = src + size_t(y) * size_t(stride);
    // Source rows may be padded, output rows are not: at width 2 in BGR with a stride of 8, row 1
    // is read from byte 8 and written at byte 6.
    char* dst = out.pixels.data() + size_t(y) * bw * size_t(out.components);
    for (int x = 0; x < bw; ++x) {
      const uint8_t* p = row + size_t(x) * bpp;
      if (bpp == 1) {
        dst[x] = char(p[0]);
        continue;
      }
      dst[3 * x] = char(p[2]), dst[3 * x + 1] = char(p[1]), dst[3 * x + 2] = char(p[0]);
    }
  }
  if (!alpha) return out;
  // Rendered at one pixel a sample, on nothing, the picture's coverage is
  // the rendered alpha.
  const FS_MATRIX native{float(bw), 0, 0, float(bh), 0, 0};
  // The matrix is not set back, since the document is local and is dropped on return.
  FPDF_BITMAP drawn = api.FPDFPageObj_SetMatrix(image, &native)
                          ? api.FPDFImageObj_GetRenderedBitmap(doc->get(), page->get(), image)
                          : nullptr;
  if (!drawn) return PictureError{"PDFium non riesce a decodificare l'immagine"};
  auto rendered = Bitmap::adopt(api, drawn);
  // The alpha must pair with the samples one to one, so a render of another size is refused, not
  // rescaled.
  if (rendered.width() != bw || rendered.height() != bh || rendered.format() != FPDFBitmap_BGRA || !rendered.buffer())
    return PictureError{"PDFium non riesce a decodificare l'immagine"};
  out.alpha.emplace(size_t(bw) * bh, '\0');
  for (int y = 0; y < bh; ++y) {
    const uint8_t* row = rendered.buffer() + size_t(y) * size_t(rendered.stride());
    for (int x = 0; x < bw; ++x) (*out.alpha)[size_t(y) * bw + x] = char(row[size_t(x) * 4 + 3]);
  }
  return out;
}

}  // namespace kavro_pdf_engine
