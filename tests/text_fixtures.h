// Documents for the text tests: from a typesetter (groff -Tpdf), from a
// browser's print-to-PDF (chromium), and an office-suite-like page (an
// embedded TrueType face, kerned TJ runs, a header, a list and a table),
// plus the word lists their text is compared by.
#pragma once

#include <string>
#include <vector>

namespace kavro_test {

// groff -t -ms -Tpdf of the -ms source `ms` (tables through tbl).
std::string groff_ms_pdf(const std::string& path, const std::string& ms);
// groff -ms -Tpdf of a small article (title, two paragraphs, a list).
std::string groff_pdf(const std::string& path);
// chromium --headless --print-to-pdf of a small HTML page; "" when chromium
// cannot run here.
std::string browser_pdf(const std::string& dir, const std::string& path);
// The same of the HTML body `body` (UTF-8, Liberation Serif).
std::string browser_html_pdf(const std::string& dir, const std::string& path, const std::string& body);
// A page written the way office suites write them.
std::string office_pdf(const std::string& path);
// An office-suite report of two pages. Page 1: a title over two columns of
// prose (the lines of both columns at the same heights). Page 2: a heading,
// a spreadsheet-like table (header "Prodotto", "Prezzo (€)", "Quantità",
// then rows "Mele", "Pere", "Uva"; every cell its own text object, the grid
// drawn as thin filled bars), a picture (an RGB image) and a caption.
std::string office_report_pdf(const std::string& path);
// The words of the two columns of office_report_pdf, in reading order.
std::vector<std::string> office_report_column_words();

// A section as an office suite exports it: a heading (18 pt), three
// paragraphs (11 pt) and two sub-headings (13 pt), each line one text object,
// close enough that block merging joins them all into one block. Each face is
// a subset font ("BAAAAA+LiberationSans-Bold"-like names, the headings' face
// shared by both sizes) whose /Widths and /ToUnicode hold only the characters
// the page uses: the headings' font has no "v" and no "2".
std::string office_section_pdf(const std::string& path);
// The texts of its lines, top down (heading first).
std::vector<std::string> office_section_lines();

// Words of a text (split at White_Space), after the run normalisation the
// text reading applies, so pdftotext and our answers compare.
std::vector<std::string> words_of(const std::string& text);
// pdftotext (reading order, no layout) of one 1-based page.
std::string pdftotext_raw(const std::string& path, int page = 1);

}  // namespace kavro_test
