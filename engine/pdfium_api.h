// Our own declarations of the parts of PDFium's public C interface that the
// program uses. PDFium is never linked: these types describe the library's
// ABI on x86-64 Linux (`unsigned long` is 64-bit, FPDF_WIDESTRING is UTF-16LE
// code units, never wchar_t), and the X-macro below lists every function the
// binding resolves by name. A library that lacks any of them is unusable.
//
// Only engine/ includes this header; everything else reaches PDFium through
// the binding in engine/bindings.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavro_pdf_engine::pdfium_api {

// Opaque handles.
struct fpdf_document_t;
// A loaded page, from FPDF_LoadPage or FPDFPage_New, given back with FPDF_ClosePage before its
// document is closed. These structs are declared but not defined, so code can pass the pointers
// around but cannot look inside or delete them, and the compiler refuses a page where a bitmap is
// expected.
struct fpdf_page_t;
// A pixel buffer with its format, released with FPDFBitmap_Destroy. When FPDFBitmap_CreateEx is
// given the caller's own memory, that memory stays the caller's and must outlive the bitmap.
struct fpdf_bitmap_t;
// The characters extracted from a loaded page. It refers back to that page, so FPDFText_ClosePage
// comes before FPDF_ClosePage.
struct fpdf_textpage_t;
// One item of page content. Once inserted it belongs to the page; FPDFPageObj_Destroy is for an
// object that was not inserted or has been removed again, and calling it on one still on a page
// would free it twice.
struct fpdf_pageobject_t;
// A font handle. One from the FPDFText_Load functions is released with FPDFFont_Close, while one
// from FPDFTextObj_GetFont is borrowed from its text object and must not be closed.
struct fpdf_font_t;
// An outline entry, owned by the document, so there is no close call for it. Passing null as the
// bookmark to FPDFBookmark_GetFirstChild asks for the first top-level entry, which is where a walk
// starts.
struct fpdf_bookmark_t;
// A place in the document, reached from a bookmark, an action or a name. It is borrowed from the
// document and is of no use once that is closed.
struct fpdf_dest_t;
// What a bookmark does when followed. An entry may carry an action in place of a direct
// destination, so a null from FPDFBookmark_GetDest does not yet mean that the entry leads nowhere.
struct fpdf_action_t;
// The environment for interactive fields, made for one document and ended with
// FPDFDOC_ExitFormFillEnvironment before that document is closed. It is a different thing from the
// form page object, which is a container for drawing.
struct fpdf_form_t;
// A running text search with its current match. It works on the text page it was started from, so
// FPDFText_FindClose comes before FPDFText_ClosePage.
struct fpdf_schhandle_t;
// An annotation reached by its index on a page. Each successful FPDFPage_GetAnnot needs its own
// FPDFPage_CloseAnnot, which ends the handle and leaves the annotation on the page.
struct fpdf_annotation_t;
struct fpdf_link_t;
// A source page captured for reuse inside another document. FPDF_NewFormObjectFromXObject can make
// several page objects from one capture, for instance to place the same page twice on a sheet; the
// capture itself is released with FPDF_CloseXObject.
struct fpdf_xobject_t;
struct fpdf_clippath_t;

using FPDF_DOCUMENT = fpdf_document_t*;
using FPDF_PAGE = fpdf_page_t*;
using FPDF_BITMAP = fpdf_bitmap_t*;
using FPDF_TEXTPAGE = fpdf_textpage_t*;
using FPDF_PAGEOBJECT = fpdf_pageobject_t*;
using FPDF_FONT = fpdf_font_t*;
using FPDF_BOOKMARK = fpdf_bookmark_t*;
using FPDF_DEST = fpdf_dest_t*;
using FPDF_ACTION = fpdf_action_t*;
using FPDF_FORMHANDLE = fpdf_form_t*;
using FPDF_SCHHANDLE = fpdf_schhandle_t*;
using FPDF_ANNOTATION = fpdf_annotation_t*;
using FPDF_LINK = fpdf_link_t*;
using FPDF_XOBJECT = fpdf_xobject_t*;
using FPDF_CLIPPATH = fpdf_clippath_t*;

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_WCHAR = unsigned short;          // one UTF-16LE code unit
using FPDF_WIDESTRING = const FPDF_WCHAR*;  // NUL-terminated UTF-16LE
using FPDF_BYTESTRING = const char*;
using FPDF_STRING = const char*;

// An affine transform: x' = a*x + c*y + e and y' = b*x + d*y + f. With a = d = 2, b = c = 0, e =
// 10 and f = 20, the point (3, 4) goes to (16, 28).
struct FS_MATRIX {
  // The order is part of the ABI, as PDFium reads the six floats through a pointer.
  // FPDFPageObj_Transform and FPDFImageObj_SetMatrix take the same values in the same order, but
  // as separate doubles.
  float a, b, c, d, e, f;
};
// Note PDFium's field order: left, top, right, bottom.
struct FS_RECTF {
  // In page space y grows upwards, so a box 100 wide and 50 high at the origin is {0, 50, 100, 0}.
  // The page box functions go left, bottom, right, top; filling this struct in their order, {0, 0,
  // 100, 50}, would make the top 0 and the bottom 50, and the compiler would not object because
  // the fields share one type.
  float left, top, right, bottom;
};
// Filled by FPDF_GetPageSizeByIndexF, which needs the document and an index but no loaded page, so
// sizes can be read without opening pages one by one.
struct FS_SIZEF {
  // In points of 1/72 inch: an A4 page is about 595 by 842.
  float width, height;
};
struct FS_POINTF {
  float x, y;
};
// The four corners of a box that may be turned. FPDFPageObj_GetRotatedBounds fills it, because an
// upright FS_RECTF around slanted text would also cover area outside the text.
struct FS_QUADPOINTSF {
  // Corners come as x, y pairs. An upright box around them takes the smallest and largest of the
  // four x and of the four y: (5, 0), (10, 5), (5, 10), (0, 5) give 0 to 10 in both directions.
  float x1, y1, x2, y2, x3, y3, x4, y4;
};

// Custom file access: PDFium reads blocks lazily for as long as the document
// is open, so the structure and its m_Param must outlive the document.
struct FPDF_FILEACCESS {
  // The full length in bytes. A PDF is read starting from its end, so a wrong length makes the
  // load look for the trailer in the wrong place. At 64 bits, a file over 4 GiB keeps its true
  // size.
  unsigned long m_FileLen;
  // Must fill buf with exactly size bytes starting at position and return nonzero, or return 0 on
  // failure. A request for 512 bytes at 4096 covers bytes 4096 to 4607. A system read may deliver
  // fewer bytes than asked, so an implementation has to go on until the block is full. PDFium
  // calls this through a C interface, so no exception may leave it.
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  // Handed back unchanged as the first argument of m_GetBlock. It is the callback's way to its
  // state, such as a descriptor, since a plain function pointer cannot capture anything.
  void* m_Param;
};

// Output sink of the save functions; `version` must be 1. Embed it as the
// first member of a larger struct to carry state.
struct FPDF_FILEWRITE {
  // It has no default value, so a local sink that is neither initialised nor assigned here passes
  // on whatever was in memory.
  int version;
  // Called with successive blocks of the output, so an implementation appends: blocks of 100 and
  // then 50 bytes make a file of 150. The data is valid during the call and must be copied or
  // written before returning. Nonzero continues and 0 makes the save fail. self is the pointer
  // given to the save function; a cast to the larger struct works because the first member sits at
  // offset 0.
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

// The form-fill callbacks. The program renders forms only and registers no
// callback: PDFium checks each pointer before calling it, so all slots stay
// null. The layout covers version 2 of the structure (with room to spare).
struct FPDF_FORMFILLINFO {
  // Tells PDFium how far it may read into the structure. With 2 it also looks at xfa_disabled and
  // the slots behind it, so those must exist and be set. PDFium keeps the pointer, so the
  // structure has to stay in place until FPDFDOC_ExitFormFillEnvironment.
  int version;
  // Plain pointers can stand for the function pointers because both take 8 bytes on this ABI.
  // After the 4-byte version come 4 bytes of padding, so the array runs from offset 8 to 128; a
  // slot more or less would shift the members behind it.
  void* callbacks_v1[15];   // Release .. FFI_DoGoToAction
  // At offset 128, right behind the 15 slots. Left null, scripts in a document have no host object
  // to talk to.
  void* m_pJsPlatform;
  // At offset 136. Its 4 bytes are followed by 4 of padding, so the next array starts at 144.
  FPDF_BOOL xfa_disabled;   // version 2
  // 24 pointers of 8 bytes take the structure from 144 to 336 bytes. Value-initialise the whole
  // structure: a leftover non-null value in a slot would be called as a function.
  void* callbacks_v2[24];   // XFA and later callbacks
};

// Filled by FPDFImageObj_GetImageMetadata. Its seven members take 4 bytes each, 28 in total
// without padding, and PDFium writes straight into them, so order and widths must stay as they
// are.
struct FPDF_IMAGEOBJ_METADATA {
  // Pixels of the stored image, which say nothing about how large it appears on the page.
  unsigned int width;
  unsigned int height;
  // The resolution as placed, so it depends on the object's matrix: 600 pixels drawn across 144
  // points, which is 2 inches, give 300.
  float horizontal_dpi;
  // Differs from the horizontal value when the image is stretched: 600 pixels over 288 points of
  // height give 150.
  float vertical_dpi;
  // Counts the components together, not one by one: RGB with 8 bits for each colour is 24.
  unsigned int bits_per_pixel;
  // One of PDFium's colour space codes, kept as a bare int because this header declares no names
  // for them.
  int colorspace;
  // Signed, because -1 stands for an image without a marked content identifier; 0 is a valid one.
  int marked_content_id;
};

// Error codes of FPDF_GetLastError.
enum : unsigned long {
  // The code is worth reading only after a call has reported failure, and before another PDFium
  // call can replace it. It is not a way to find out whether a call succeeded; the call's own
  // result says that.
  FPDF_ERR_SUCCESS = 0,
  // Gives no cause, so a message built from it needs to name the operation that failed.
  FPDF_ERR_UNKNOWN = 1,
  // The file was not found or could not be opened, as opposed to one that opened and holds bad
  // data.
  FPDF_ERR_FILE = 2,
  // Not a PDF, or damaged too badly. PDFium tries to rebuild a broken cross-reference table first,
  // so a lightly damaged file may still open without this code.
  FPDF_ERR_FORMAT = 3,
  // Covers both a missing and a wrong password. To tell them apart, the caller must remember
  // whether it supplied one.
  FPDF_ERR_PASSWORD = 4,
  // The encryption scheme is not supported. Unlike the password code, asking for another password
  // does not help.
  FPDF_ERR_SECURITY = 5,
  // Concerns one page, which is missing or has bad content; the document stays open and other
  // pages may still load.
  FPDF_ERR_PAGE = 6,
};

// Render flags.
enum : int {
  // The flags are single bits joined with |, so this one with FPDF_PRINTING is 0x801. Without it,
  // highlights and notes are missing from the picture. Interactive fields are drawn separately by
  // FPDF_FFLDraw, after the page, so that they lie on top of it.
  FPDF_ANNOT = 0x01,
  // Smooths text for the colour stripes of a flat screen. In an image that is saved, scaled or
  // printed, the same text shows coloured fringes.
  FPDF_LCD_TEXT = 0x02,
  FPDF_NO_NATIVETEXT = 0x04,
  // Changes the colours drawn, not the bitmap's layout: a BGRA bitmap still has 4 bytes per pixel.
  FPDF_GRAYSCALE = 0x08,
  // Writes red first: a pure red pixel is FF 00 00 in place of 00 00 FF. The flag belongs to the
  // render call and not to the bitmap, so FPDFBitmap_GetFormat still reports a BGR layout, and a
  // background from FPDFBitmap_FillRect is not swapped; for white or grey this makes no
  // difference.
  FPDF_REVERSE_BYTE_ORDER = 0x10,
  // Draws as for paper: together with FPDF_ANNOT, annotations that are not marked for printing are
  // left out, so the result can differ from the screen view.
  FPDF_PRINTING = 0x800,
};

// Bitmap formats of FPDFBitmap_CreateEx.
enum : int {
  // An answer of FPDFBitmap_GetFormat and not a layout that can be created; code that picks a
  // pixel size by format needs a branch for it.
  FPDFBitmap_Unknown = 0,
  // One byte per pixel, with no colour and no alpha.
  FPDFBitmap_Gray = 1,
  // Three bytes per pixel, blue first. Rows are padded to a multiple of 4 bytes in bitmaps that
  // PDFium allocates: 101 pixels need 303 bytes and take 304. Step from row to row with
  // FPDFBitmap_GetStride, not with width times 3, or the picture slants.
  FPDFBitmap_BGR = 2,
  // Four bytes per pixel, where the fourth carries no meaning. Reading it as alpha can make the
  // picture look transparent. FPDFBitmap_Create gives this layout when alpha is 0.
  FPDFBitmap_BGRx = 3,
  // Four bytes per pixel with alpha last, not multiplied into the colours. Fill the bitmap before
  // rendering, as the page paints no background of its own; the fill colour is 0xAARRGGBB, so
  // 0xFFFFFFFF is opaque white and 0x00FFFFFF is fully transparent.
  FPDFBitmap_BGRA = 4,
};

// Page object types of FPDFPageObj_GetType.
enum : int {
  // Check the type before a call made for one kind of object, since the handle type is the same
  // for them.
  FPDF_PAGEOBJ_UNKNOWN = 0,
  // The kind that the FPDFTextObj functions accept. One object is often not one word or line: a
  // producer may split a word over several objects or put a whole line into one.
  FPDF_PAGEOBJ_TEXT = 1,
  // Lines, curves and rectangles. An object from FPDFPageObj_CreateNewRect is of this type too and
  // works with the FPDFPath functions. Setting a colour does not by itself make a shape visible;
  // the draw mode decides whether it is filled or stroked.
  FPDF_PAGEOBJ_PATH = 2,
  // The kind that the FPDFImageObj functions accept. The image fills a unit square, 1 by 1, which
  // its matrix stretches to its size on the page: a = 200 and d = 100 draw it 200 by 100 points.
  FPDF_PAGEOBJ_IMAGE = 3,
  // A colour gradient. No function listed below is made for it, so what can be read are the
  // general properties such as bounds and matrix.
  FPDF_PAGEOBJ_SHADING = 4,
  // A container of further objects, unrelated to fillable forms. A page with one container of
  // three texts has an object count of 1, so a full walk must descend with
  // FPDFFormObj_CountObjects and FPDFFormObj_GetObject, and again for a container inside a
  // container. Inner positions are in the container's own space and need its matrix to become page
  // positions.
  FPDF_PAGEOBJ_FORM = 5,
};

// Save flags.
enum : FPDF_DWORD {
  // Keeps the original bytes and appends the changes. Content deleted from a page is therefore
  // still present in the file, which matters when the aim of the edit was to remove it.
  FPDF_INCREMENTAL = 1,
  // Writes the document out afresh instead of appending to the old bytes.
  FPDF_NO_INCREMENTAL = 2,
  // A value of its own and not a further bit: 3 equals FPDF_INCREMENTAL | FPDF_NO_INCREMENTAL, so
  // these must not be joined with |, and a test such as flags & FPDF_INCREMENTAL is also true for
  // it. The output is written without encryption.
  FPDF_REMOVE_SECURITY = 3,
};

// Font types of FPDFText_LoadFont.
enum : int { FPDF_FONT_TYPE1 = 1, FPDF_FONT_TRUETYPE = 2 };

// Search flags of FPDFText_FindStart.
enum : unsigned long { FPDF_MATCHCASE = 0x1, FPDF_MATCHWHOLEWORD = 0x2, FPDF_CONSECUTIVE = 0x4 };

// Form types of FPDF_GetFormType.
enum : int { FORMTYPE_NONE = 0, FORMTYPE_ACRO_FORM = 1, FORMTYPE_XFA_FULL = 2, FORMTYPE_XFA_FOREGROUND = 3 };

// Annotation subtypes, annotation flags and form field types read here.
enum : int { FPDF_ANNOT_WIDGET = 20 };
// Bits of the value from FPDFAnnot_GetFlags: 2 for hidden, 32 for no view, so 34 has both. PDF
// numbers flag bits from 1, hence the shift one lower than the bit position. Hidden applies to
// screen and paper, no view to the screen alone.
enum : int { FPDF_ANNOT_FLAG_HIDDEN = 1 << 1, FPDF_ANNOT_FLAG_NOVIEW = 1 << 5 };
// Answers of FPDFAnnot_GetFormFieldType, which needs the form handle besides the annotation. The
// names start at 2, so code that switches on the result needs a default for lower values,
// including -1 for a failure.
enum : int {
  // Its state comes from FPDFAnnot_IsChecked and not from comparing the field's value text, which
  // varies from one form to another.
  FPDF_FORMFIELD_CHECKBOX = 2,
  // One field can have several widgets, one for each choice, so the state is asked per annotation.
  FPDF_FORMFIELD_RADIOBUTTON = 3,
  // The value is read as text. An editable combo box may hold words that are not among its
  // options.
  FPDF_FORMFIELD_COMBOBOX = 4,
  // A list may allow several selections, while FPDFAnnot_GetFormFieldValue fills a single string.
  FPDF_FORMFIELD_LISTBOX = 5,
  // The value is UTF-16LE and its length is counted in bytes with the terminator: "Ciao" takes 10.
  // A first call with no buffer gives the size to allocate, and a second one fetches the text.
  FPDF_FORMFIELD_TEXTFIELD = 6
};

// Fill modes of FPDFPath_SetDrawMode.
enum : int { FPDF_FILLMODE_NONE = 0, FPDF_FILLMODE_ALTERNATE = 1, FPDF_FILLMODE_WINDING = 2 };

// Flags of FPDFPage_Flatten and its results.
enum : int { FLAT_NORMALDISPLAY = 0, FLAT_PRINT = 1 };
// Two of the three results are not failures. A page with nothing to flatten answers 2, so a test
// for equality with FLATTEN_SUCCESS would reject it; compare with FLATTEN_FAIL to find an error.
enum : int { FLATTEN_FAIL = 0, FLATTEN_SUCCESS = 1, FLATTEN_NOTHINGTODO = 2 };

// X(return type, name, parameter list): every function the binding resolves.
#define KAVRO_PDFIUM_FUNCTIONS(X)                                                                                    \
  /* library */                                                                                                      \
  X(void, FPDF_InitLibrary, ())                                                                                      \
  X(unsigned long, FPDF_GetLastError, ())                                                                            \
  /* documents */                                                                                                    \
  X(FPDF_DOCUMENT, FPDF_LoadDocument, (FPDF_STRING file_path, FPDF_BYTESTRING password))                             \
  X(FPDF_DOCUMENT, FPDF_LoadCustomDocument, (FPDF_FILEACCESS * access, FPDF_BYTESTRING password))                    \
  X(FPDF_DOCUMENT, FPDF_LoadMemDocument64, (const void* data, size_t size, FPDF_BYTESTRING password))                \
  X(FPDF_DOCUMENT, FPDF_CreateNewDocument, ())                                                                       \
  X(void, FPDF_CloseDocument, (FPDF_DOCUMENT doc))                                                                   \
  X(int, FPDF_GetPageCount, (FPDF_DOCUMENT doc))                                                                     \
  X(FPDF_BOOL, FPDF_GetFileVersion, (FPDF_DOCUMENT doc, int* version))                                               \
  X(unsigned long, FPDF_GetDocPermissions, (FPDF_DOCUMENT doc))                                                      \
  X(int, FPDF_GetSecurityHandlerRevision, (FPDF_DOCUMENT doc))                                                       \
  X(FPDF_BOOL, FPDF_DocumentHasValidCrossReferenceTable, (FPDF_DOCUMENT doc))                                        \
  X(unsigned long, FPDF_GetMetaText, (FPDF_DOCUMENT doc, FPDF_BYTESTRING tag, void* buffer, unsigned long buflen))   \
  X(unsigned long, FPDF_GetPageLabel, (FPDF_DOCUMENT doc, int page_index, void* buffer, unsigned long buflen))       \
  X(FPDF_BOOL, FPDF_GetPageSizeByIndexF, (FPDF_DOCUMENT doc, int page_index, FS_SIZEF* size))                        \
  X(int, FPDF_GetFormType, (FPDF_DOCUMENT doc))                                                                      \
  /* saving */                                                                                                       \
  X(FPDF_BOOL, FPDF_SaveAsCopy, (FPDF_DOCUMENT doc, FPDF_FILEWRITE * writer, FPDF_DWORD flags))                      \
  X(FPDF_BOOL, FPDF_SaveWithVersion, (FPDF_DOCUMENT doc, FPDF_FILEWRITE * writer, FPDF_DWORD flags, int version))    \
  /* page import and assembly */                                                                                     \
  X(FPDF_BOOL, FPDF_ImportPagesByIndex,                                                                              \
    (FPDF_DOCUMENT dest, FPDF_DOCUMENT src, const int* indices, unsigned long length, int index))                    \
  X(FPDF_BOOL, FPDF_ImportPages, (FPDF_DOCUMENT dest, FPDF_DOCUMENT src, FPDF_BYTESTRING range, int index))          \
  X(FPDF_BOOL, FPDF_MovePages, (FPDF_DOCUMENT doc, const int* indices, unsigned long length, int dest_index))         \
  X(FPDF_BOOL, FPDF_CopyViewerPreferences, (FPDF_DOCUMENT dest, FPDF_DOCUMENT src))                                  \
  X(FPDF_XOBJECT, FPDF_NewXObjectFromPage, (FPDF_DOCUMENT dest, FPDF_DOCUMENT src, int src_page_index))              \
  X(void, FPDF_CloseXObject, (FPDF_XOBJECT xobject))                                                                 \
  X(FPDF_PAGEOBJECT, FPDF_NewFormObjectFromXObject, (FPDF_XOBJECT xobject))                                          \
  /* pages */                                                                                                        \
  X(FPDF_PAGE, FPDF_LoadPage, (FPDF_DOCUMENT doc, int page_index))                                                   \
  X(void, FPDF_ClosePage, (FPDF_PAGE page))                                                                          \
  X(float, FPDF_GetPageWidthF, (FPDF_PAGE page))                                                                     \
  X(float, FPDF_GetPageHeightF, (FPDF_PAGE page))                                                                    \
  X(FPDF_BOOL, FPDF_GetPageBoundingBox, (FPDF_PAGE page, FS_RECTF * rect))                                           \
  X(FPDF_PAGE, FPDFPage_New, (FPDF_DOCUMENT doc, int page_index, double width, double height))                       \
  X(void, FPDFPage_Delete, (FPDF_DOCUMENT doc, int page_index))                                                      \
  X(int, FPDFPage_GetRotation, (FPDF_PAGE page))                                                                     \
  X(void, FPDFPage_SetRotation, (FPDF_PAGE page, int rotate))                                                        \
  X(FPDF_BOOL, FPDFPage_GetMediaBox, (FPDF_PAGE page, float* left, float* bottom, float* right, float* top))         \
  X(FPDF_BOOL, FPDFPage_GetCropBox, (FPDF_PAGE page, float* left, float* bottom, float* right, float* top))          \
  X(void, FPDFPage_SetMediaBox, (FPDF_PAGE page, float left, float bottom, float right, float top))                  \
  X(void, FPDFPage_SetCropBox, (FPDF_PAGE page, float left, float bottom, float right, float top))                   \
  X(FPDF_BOOL, FPDFPage_TransFormWithClip, (FPDF_PAGE page, const FS_MATRIX* matrix, const FS_RECTF* clip))          \
  X(FPDF_BOOL, FPDFPage_HasTransparency, (FPDF_PAGE page))                                                           \
  X(FPDF_BOOL, FPDFPage_GenerateContent, (FPDF_PAGE page))                                                           \
  X(int, FPDFPage_Flatten, (FPDF_PAGE page, int flags))                                                              \
  X(int, FPDFPage_CountObjects, (FPDF_PAGE page))                                                                    \
  X(FPDF_PAGEOBJECT, FPDFPage_GetObject, (FPDF_PAGE page, int index))                                                \
  X(void, FPDFPage_InsertObject, (FPDF_PAGE page, FPDF_PAGEOBJECT object))                                           \
  X(FPDF_BOOL, FPDFPage_RemoveObject, (FPDF_PAGE page, FPDF_PAGEOBJECT object))                                      \
  X(FPDF_BOOL, FPDF_DeviceToPage,                                                                                    \
    (FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int device_x, int device_y,        \
     double* page_x, double* page_y))                                                                                \
  X(FPDF_BOOL, FPDF_PageToDevice,                                                                                    \
    (FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, double page_x, double page_y,      \
     int* device_x, int* device_y))                                                                                  \
  /* bitmaps and rendering */                                                                                        \
  X(FPDF_BITMAP, FPDFBitmap_Create, (int width, int height, int alpha))                                              \
  X(FPDF_BITMAP, FPDFBitmap_CreateEx, (int width, int height, int format, void* first_scan, int stride))             \
  X(FPDF_BOOL, FPDFBitmap_FillRect, (FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color)) \
  X(void*, FPDFBitmap_GetBuffer, (FPDF_BITMAP bitmap))                                                               \
  X(int, FPDFBitmap_GetWidth, (FPDF_BITMAP bitmap))                                                                  \
  X(int, FPDFBitmap_GetHeight, (FPDF_BITMAP bitmap))                                                                 \
  X(int, FPDFBitmap_GetStride, (FPDF_BITMAP bitmap))                                                                 \
  X(int, FPDFBitmap_GetFormat, (FPDF_BITMAP bitmap))                                                                 \
  X(void, FPDFBitmap_Destroy, (FPDF_BITMAP bitmap))                                                                  \
  X(void, FPDF_RenderPageBitmap,                                                                                     \
    (FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags))    \
  X(void, FPDF_RenderPageBitmapWithMatrix,                                                                           \
    (FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix, const FS_RECTF* clip, int flags))                  \
  /* interactive forms (drawn on top of the page when rendering) */                                                  \
  X(FPDF_FORMHANDLE, FPDFDOC_InitFormFillEnvironment, (FPDF_DOCUMENT doc, FPDF_FORMFILLINFO * info))                 \
  X(void, FPDFDOC_ExitFormFillEnvironment, (FPDF_FORMHANDLE form))                                                   \
  X(void, FORM_OnAfterLoadPage, (FPDF_PAGE page, FPDF_FORMHANDLE form))                                              \
  X(void, FORM_OnBeforeClosePage, (FPDF_PAGE page, FPDF_FORMHANDLE form))                                            \
  X(void, FPDF_FFLDraw,                                                                                              \
    (FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,      \
     int rotate, int flags))                                                                                         \
  /* text pages */                                                                                                   \
  X(FPDF_TEXTPAGE, FPDFText_LoadPage, (FPDF_PAGE page))                                                              \
  X(void, FPDFText_ClosePage, (FPDF_TEXTPAGE text_page))                                                             \
  X(int, FPDFText_CountChars, (FPDF_TEXTPAGE text_page))                                                             \
  X(unsigned int, FPDFText_GetUnicode, (FPDF_TEXTPAGE text_page, int index))                                         \
  X(int, FPDFText_IsGenerated, (FPDF_TEXTPAGE text_page, int index))                                                 \
  X(int, FPDFText_IsHyphen, (FPDF_TEXTPAGE text_page, int index))                                                    \
  X(int, FPDFText_HasUnicodeMapError, (FPDF_TEXTPAGE text_page, int index))                                          \
  X(double, FPDFText_GetFontSize, (FPDF_TEXTPAGE text_page, int index))                                              \
  X(unsigned long, FPDFText_GetFontInfo,                                                                             \
    (FPDF_TEXTPAGE text_page, int index, void* buffer, unsigned long buflen, int* flags))                            \
  X(int, FPDFText_GetFontWeight, (FPDF_TEXTPAGE text_page, int index))                                               \
  X(FPDF_BOOL, FPDFText_GetFillColor,                                                                                \
    (FPDF_TEXTPAGE text_page, int index, unsigned int* r, unsigned int* g, unsigned int* b, unsigned int* a))        \
  X(FPDF_BOOL, FPDFText_GetStrokeColor,                                                                              \
    (FPDF_TEXTPAGE text_page, int index, unsigned int* r, unsigned int* g, unsigned int* b, unsigned int* a))        \
  X(float, FPDFText_GetCharAngle, (FPDF_TEXTPAGE text_page, int index))                                              \
  /* note PDFium's order here: left, right, bottom, top */                                                           \
  X(FPDF_BOOL, FPDFText_GetCharBox,                                                                                  \
    (FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom, double* top))                  \
  X(FPDF_BOOL, FPDFText_GetLooseCharBox, (FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect))                       \
  X(FPDF_BOOL, FPDFText_GetMatrix, (FPDF_TEXTPAGE text_page, int index, FS_MATRIX* matrix))                          \
  X(FPDF_BOOL, FPDFText_GetCharOrigin, (FPDF_TEXTPAGE text_page, int index, double* x, double* y))                   \
  X(int, FPDFText_GetCharIndexAtPos,                                                                                 \
    (FPDF_TEXTPAGE text_page, double x, double y, double x_tolerance, double y_tolerance))                           \
  X(int, FPDFText_GetText, (FPDF_TEXTPAGE text_page, int start_index, int count, unsigned short* result))            \
  X(int, FPDFText_CountRects, (FPDF_TEXTPAGE text_page, int start_index, int count))                                 \
  X(FPDF_BOOL, FPDFText_GetRect,                                                                                     \
    (FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top, double* right, double* bottom))             \
  X(int, FPDFText_GetBoundedText,                                                                                    \
    (FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom, unsigned short* buffer,          \
     int buflen))                                                                                                    \
  X(FPDF_PAGEOBJECT, FPDFText_GetTextObject, (FPDF_TEXTPAGE text_page, int index))                                   \
  X(FPDF_SCHHANDLE, FPDFText_FindStart,                                                                              \
    (FPDF_TEXTPAGE text_page, FPDF_WIDESTRING what, unsigned long flags, int start_index))                           \
  X(FPDF_BOOL, FPDFText_FindNext, (FPDF_SCHHANDLE handle))                                                           \
  X(FPDF_BOOL, FPDFText_FindPrev, (FPDF_SCHHANDLE handle))                                                           \
  X(int, FPDFText_GetSchResultIndex, (FPDF_SCHHANDLE handle))                                                        \
  X(int, FPDFText_GetSchCount, (FPDF_SCHHANDLE handle))                                                              \
  X(void, FPDFText_FindClose, (FPDF_SCHHANDLE handle))                                                               \
  /* page objects */                                                                                                 \
  X(int, FPDFPageObj_GetType, (FPDF_PAGEOBJECT object))                                                              \
  X(FPDF_BOOL, FPDFPageObj_GetBounds,                                                                                \
    (FPDF_PAGEOBJECT object, float* left, float* bottom, float* right, float* top))                                  \
  X(FPDF_BOOL, FPDFPageObj_GetRotatedBounds, (FPDF_PAGEOBJECT object, FS_QUADPOINTSF * quad))                        \
  X(FPDF_BOOL, FPDFPageObj_GetMatrix, (FPDF_PAGEOBJECT object, FS_MATRIX * matrix))                                  \
  X(FPDF_BOOL, FPDFPageObj_SetMatrix, (FPDF_PAGEOBJECT object, const FS_MATRIX* matrix))                             \
  X(void, FPDFPageObj_Transform,                                                                                     \
    (FPDF_PAGEOBJECT object, double a, double b, double c, double d, double e, double f))                            \
  X(FPDF_BOOL, FPDFPageObj_HasTransparency, (FPDF_PAGEOBJECT object))                                                \
  X(FPDF_BOOL, FPDFPageObj_GetFillColor,                                                                             \
    (FPDF_PAGEOBJECT object, unsigned int* r, unsigned int* g, unsigned int* b, unsigned int* a))                    \
  X(FPDF_BOOL, FPDFPageObj_SetFillColor,                                                                             \
    (FPDF_PAGEOBJECT object, unsigned int r, unsigned int g, unsigned int b, unsigned int a))                        \
  X(FPDF_BOOL, FPDFPageObj_GetStrokeColor,                                                                           \
    (FPDF_PAGEOBJECT object, unsigned int* r, unsigned int* g, unsigned int* b, unsigned int* a))                    \
  X(FPDF_BOOL, FPDFPageObj_SetStrokeColor,                                                                           \
    (FPDF_PAGEOBJECT object, unsigned int r, unsigned int g, unsigned int b, unsigned int a))                        \
  X(FPDF_BOOL, FPDFPageObj_GetStrokeWidth, (FPDF_PAGEOBJECT object, float* width))                                   \
  X(FPDF_BOOL, FPDFPageObj_SetStrokeWidth, (FPDF_PAGEOBJECT object, float width))                                    \
  X(void, FPDFPageObj_Destroy, (FPDF_PAGEOBJECT object))                                                             \
  X(FPDF_PAGEOBJECT, FPDFPageObj_CreateNewPath, (float x, float y))                                                  \
  X(FPDF_PAGEOBJECT, FPDFPageObj_CreateNewRect, (float x, float y, float w, float h))                                \
  X(FPDF_BOOL, FPDFPath_MoveTo, (FPDF_PAGEOBJECT path, float x, float y))                                            \
  X(FPDF_BOOL, FPDFPath_LineTo, (FPDF_PAGEOBJECT path, float x, float y))                                            \
  X(FPDF_BOOL, FPDFPath_BezierTo,                                                                                    \
    (FPDF_PAGEOBJECT path, float x1, float y1, float x2, float y2, float x3, float y3))                              \
  X(FPDF_BOOL, FPDFPath_Close, (FPDF_PAGEOBJECT path))                                                               \
  X(FPDF_BOOL, FPDFPath_SetDrawMode, (FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke))                         \
  X(FPDF_BOOL, FPDFPath_GetDrawMode, (FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke))                      \
  X(int, FPDFPath_CountSegments, (FPDF_PAGEOBJECT path))                                                             \
  X(int, FPDFFormObj_CountObjects, (FPDF_PAGEOBJECT form))                                                           \
  X(FPDF_PAGEOBJECT, FPDFFormObj_GetObject, (FPDF_PAGEOBJECT form, unsigned long index))                             \
  /* text objects and fonts */                                                                                       \
  X(FPDF_PAGEOBJECT, FPDFPageObj_NewTextObj, (FPDF_DOCUMENT doc, FPDF_BYTESTRING font, float font_size))             \
  X(FPDF_PAGEOBJECT, FPDFPageObj_CreateTextObj, (FPDF_DOCUMENT doc, FPDF_FONT font, float font_size))                \
  X(FPDF_BOOL, FPDFText_SetText, (FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text))                                \
  X(FPDF_BOOL, FPDFText_SetCharcodes, (FPDF_PAGEOBJECT text_object, const uint32_t* codes, size_t count))            \
  X(unsigned long, FPDFTextObj_GetText,                                                                              \
    (FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page, FPDF_WCHAR * buffer, unsigned long length))               \
  X(FPDF_FONT, FPDFTextObj_GetFont, (FPDF_PAGEOBJECT text_object))                                                   \
  X(FPDF_BOOL, FPDFTextObj_GetFontSize, (FPDF_PAGEOBJECT text_object, float* size))                                  \
  X(int, FPDFTextObj_GetTextRenderMode, (FPDF_PAGEOBJECT text_object))                                               \
  X(FPDF_BOOL, FPDFTextObj_SetTextRenderMode, (FPDF_PAGEOBJECT text_object, int mode))                               \
  X(FPDF_FONT, FPDFText_LoadFont,                                                                                    \
    (FPDF_DOCUMENT doc, const uint8_t* data, uint32_t size, int font_type, FPDF_BOOL cid))                           \
  X(FPDF_FONT, FPDFText_LoadStandardFont, (FPDF_DOCUMENT doc, FPDF_BYTESTRING font))                                 \
  X(void, FPDFFont_Close, (FPDF_FONT font))                                                                          \
  X(size_t, FPDFFont_GetBaseFontName, (FPDF_FONT font, char* buffer, size_t length))                                 \
  X(size_t, FPDFFont_GetFamilyName, (FPDF_FONT font, char* buffer, size_t length))                                   \
  X(int, FPDFFont_GetFlags, (FPDF_FONT font))                                                                        \
  X(int, FPDFFont_GetWeight, (FPDF_FONT font))                                                                       \
  X(FPDF_BOOL, FPDFFont_GetItalicAngle, (FPDF_FONT font, int* angle))                                                \
  X(FPDF_BOOL, FPDFFont_GetAscent, (FPDF_FONT font, float font_size, float* ascent))                                 \
  X(FPDF_BOOL, FPDFFont_GetDescent, (FPDF_FONT font, float font_size, float* descent))                               \
  X(FPDF_BOOL, FPDFFont_GetGlyphWidth, (FPDF_FONT font, uint32_t glyph, float font_size, float* width))              \
  X(int, FPDFFont_GetIsEmbedded, (FPDF_FONT font))                                                                   \
  X(FPDF_BOOL, FPDFFont_GetFontData, (FPDF_FONT font, uint8_t* buffer, size_t buflen, size_t* out_len))              \
  /* image objects */                                                                                                \
  X(FPDF_PAGEOBJECT, FPDFPageObj_NewImageObj, (FPDF_DOCUMENT doc))                                                   \
  X(FPDF_BOOL, FPDFImageObj_LoadJpegFileInline,                                                                      \
    (FPDF_PAGE * pages, int count, FPDF_PAGEOBJECT image, FPDF_FILEACCESS * access))                                 \
  X(FPDF_BOOL, FPDFImageObj_SetMatrix,                                                                               \
    (FPDF_PAGEOBJECT image, double a, double b, double c, double d, double e, double f))                             \
  X(FPDF_BOOL, FPDFImageObj_SetBitmap, (FPDF_PAGE * pages, int count, FPDF_PAGEOBJECT image, FPDF_BITMAP bitmap))    \
  X(FPDF_BITMAP, FPDFImageObj_GetBitmap, (FPDF_PAGEOBJECT image))                                                    \
  X(FPDF_BITMAP, FPDFImageObj_GetRenderedBitmap, (FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_PAGEOBJECT image))         \
  X(unsigned long, FPDFImageObj_GetImageDataDecoded, (FPDF_PAGEOBJECT image, void* buffer, unsigned long buflen))    \
  X(unsigned long, FPDFImageObj_GetImageDataRaw, (FPDF_PAGEOBJECT image, void* buffer, unsigned long buflen))        \
  X(int, FPDFImageObj_GetImageFilterCount, (FPDF_PAGEOBJECT image))                                                  \
  X(unsigned long, FPDFImageObj_GetImageFilter,                                                                      \
    (FPDF_PAGEOBJECT image, int index, void* buffer, unsigned long buflen))                                          \
  X(FPDF_BOOL, FPDFImageObj_GetImageMetadata,                                                                        \
    (FPDF_PAGEOBJECT image, FPDF_PAGE page, FPDF_IMAGEOBJ_METADATA * metadata))                                      \
  X(FPDF_BOOL, FPDFImageObj_GetImagePixelSize, (FPDF_PAGEOBJECT image, unsigned int* width, unsigned int* height))   \
  /* annotations */                                                                                                  \
  X(int, FPDFPage_GetAnnotCount, (FPDF_PAGE page))                                                                   \
  X(FPDF_ANNOTATION, FPDFPage_GetAnnot, (FPDF_PAGE page, int index))                                                 \
  X(void, FPDFPage_CloseAnnot, (FPDF_ANNOTATION annot))                                                              \
  X(FPDF_BOOL, FPDFPage_RemoveAnnot, (FPDF_PAGE page, int index))                                                    \
  X(int, FPDFAnnot_GetSubtype, (FPDF_ANNOTATION annot))                                                              \
  X(FPDF_BOOL, FPDFAnnot_GetRect, (FPDF_ANNOTATION annot, FS_RECTF * rect))                                          \
  X(int, FPDFAnnot_GetFlags, (FPDF_ANNOTATION annot))                                                                 \
  X(int, FPDFAnnot_GetFormFieldType, (FPDF_FORMHANDLE form, FPDF_ANNOTATION annot))                                  \
  X(unsigned long, FPDFAnnot_GetFormFieldValue,                                                                      \
    (FPDF_FORMHANDLE form, FPDF_ANNOTATION annot, FPDF_WCHAR * buffer, unsigned long buflen))                        \
  X(FPDF_BOOL, FPDFAnnot_IsChecked, (FPDF_FORMHANDLE form, FPDF_ANNOTATION annot))                                   \
  X(FPDF_BOOL, FPDFAnnot_GetFontSize, (FPDF_FORMHANDLE form, FPDF_ANNOTATION annot, float* value))                   \
  /* outline and destinations */                                                                                     \
  X(FPDF_BOOKMARK, FPDFBookmark_GetFirstChild, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                          \
  X(FPDF_BOOKMARK, FPDFBookmark_GetNextSibling, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                         \
  X(unsigned long, FPDFBookmark_GetTitle, (FPDF_BOOKMARK bookmark, void* buffer, unsigned long buflen))              \
  X(int, FPDFBookmark_GetCount, (FPDF_BOOKMARK bookmark))                                                            \
  X(FPDF_DEST, FPDFBookmark_GetDest, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                                    \
  X(FPDF_ACTION, FPDFBookmark_GetAction, (FPDF_BOOKMARK bookmark))                                                   \
  X(unsigned long, FPDFAction_GetType, (FPDF_ACTION action))                                                         \
  X(FPDF_DEST, FPDFAction_GetDest, (FPDF_DOCUMENT doc, FPDF_ACTION action))                                          \
  X(int, FPDFDest_GetDestPageIndex, (FPDF_DOCUMENT doc, FPDF_DEST dest))                                             \
  X(FPDF_DEST, FPDF_GetNamedDestByName, (FPDF_DOCUMENT doc, FPDF_BYTESTRING name))

}  // namespace kavro_pdf_engine::pdfium_api
