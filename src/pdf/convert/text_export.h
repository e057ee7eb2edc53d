// Text export of whole documents: pdf_to_csv (one row per text line, cells
// cut at tabs and double spaces, each made safe for spreadsheets) and
// pdf_to_txt (the pages' text one after the other under page headings).
// Both files are UTF-8 with a byte-order mark, built in memory and written
// in one atomic replace at the end; the bodies are callable from native code.
#pragma once

#include <string>
#include <string_view>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::convert {

// One cell as written into the CSV file: a leading tab, CR, "+", "-", "="
// or "@" gets an apostrophe in front (not a signed number such as -12,50);
// a cell holding a comma, a double quote, LF or CR is quoted, quotes doubled.
std::string csv_cell(std::string_view cell);

// The CSV rows of one page's text, each ended by LF, then the LF that closes
// the page.
std::string csv_page_rows(std::string_view page_text);

// A page's text as the page shows it, in one kind of line ending: PDFium
// joins a word hyphenated at a line's end and marks the place with U+0002;
// the hyphen and the line break come back there, and CR LF becomes LF.
std::string text_as_shown(std::string_view page_text);

// "\n\n--- Pagina N ---\n\n" before every page but the first (N = index + 1).
std::string txt_page_heading(int page_index);

// The command bodies. Errors: the path guard's; the output naming the input;
// pdfium_unavailable; the document that cannot be opened (PDFium's text);
// "Errore scrittura CSV: {}" / "Errore scrittura TXT: {}".
Status pdf_to_csv(const std::string& path, const std::string& output_path);
Status pdf_to_txt(const std::string& path, const std::string& output_path);

}  // namespace kavro_desktop_lib::pdf::convert
