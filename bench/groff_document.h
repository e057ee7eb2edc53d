// The benchmarks' typeset text document: groff -ms output (kerned,
// justified), words drawn from one list, every 33rd paragraph naming
// "zephyr" (about 400 hits: more than a search answers).
#pragma once

#include <iterator>
#include <string>

#include "tests/pdf_fixtures.h"

namespace bench {

inline const char* const kWords[] = {"the",    "report", "shows",   "growth", "in",      "every",  "region", "while",
                                     "costs",  "remain", "stable",  "across", "quarter", "sales",  "team",   "market",
                                     "annual", "budget", "meeting", "notes",  "project", "review", "policy", "member"};

// Writes about `pages` pages of it to `pdf`, its source beside it (.ms).
inline void write_groff_pdf(const std::string& pdf, int pages) {
  std::string ms = ".TL\nLong document\n.PP\n";
  unsigned seed = 7;
  for (int p = 0; p < pages * 13; ++p) {
    for (int w = 0; w < 60; ++w) {
      seed = seed * 1103515245u + 12345u;
      ms += kWords[(seed >> 16) % std::size(kWords)];
      ms += ' ';
    }
    if (p % 33 == 0) ms += "zephyr";
    ms += ".\n.PP\n";
  }
  const std::string src = pdf + ".ms";
  kavro_test::write_bytes(src, ms);
  kavro_test::write_bytes(pdf, kavro_test::run_command({"groff", "-ms", "-Tpdf", src}).out);
}

}  // namespace bench
