#!/usr/bin/python3
"""By-hand comparison of the OCR text layer and the Word export with outside
tools (run with Debian's python3: python3-docx is a Debian package).

  bench/ocr_docx_compare.py [BUILD_DIR]

OCR: typed pages (groff) are scanned at 150 dpi (pdftoppm + img2pdf), made
searchable by our ocr_pdf and by ocrmypdf, and each layer is read back with
pdftotext. Figures: the in-order match (longest common subsequence of the
words over the typed source's words), the share of the source's lines
(4 words or more) found as one phrase, and the time.

A two-column page (groff -ms .2C) scanned at 200 dpi goes through both the
same way: the in-order match of pdftotext (no -layout), and the share of
the lines pdftotext -bbox-layout finds whose words stand at different
heights (more than 5 % of the line's height apart).

Word export: a two-column page with a ruled table (groff -ms .2C and tbl)
goes through pdf_to_docx; the DOCX's word order is compared with
pdftotext's the same way, and python-docx counts its tables.

Paragraphs: generated texts of numbered paragraphs (groff -ms, 10 pt, one
and two columns, several pages: set-in and flush paragraphs, some starting
"A." or with their number, one-line ones, bold headings, two-line bullets,
an abstract, running headers and footers, ragged lines) go through
pdf_to_docx; the figure is the share of the source's paragraphs that
python-docx reads as one paragraph, letters and digits compared.
"""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build"))
INVOKE = os.path.join(BUILD, "kavro-invoke")

PROSE = [
    "The committee approved the budget for the coming year after a long discussion about travel costs, "
    "the new office lease and the heating of the old building during the winter months.",
    "Members asked for a shorter report next time, with the figures of every quarter in one table and the "
    "notes of the treasurer beside them, so that the meeting can move on to the questions sooner.",
    "Recognition of the scanned pages is good enough when every line reads back in the order it was typed, "
    "and a search for a phrase finds the sentence where it stands on the page.",
    "The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly. Pack my box with "
    "five dozen liquor jugs, said the sphinx of black quartz before it judged the vow of the travellers.",
    "Attendance grew steadily through the spring, and the secretary reported a modest surplus that will fund "
    "the new library shelves, the repair of the roof and a small reserve for the windows.",
]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def words(text):
    return text.split()


def in_order(ours, theirs):
    if not theirs:
        return 1.0
    prev = [0] * (len(theirs) + 1)
    for w in ours:
        cur = [0] * (len(theirs) + 1)
        for j in range(1, len(theirs) + 1):
            cur[j] = prev[j - 1] + 1 if w == theirs[j - 1] else max(prev[j], cur[j - 1])
        prev = cur
    return prev[-1] / len(theirs)


def pdftotext(path, *opts):
    return run(["pdftotext", *opts, path, "-"]).stdout


def typed_pages(folder, pages=3):
    body = ".TL\nQuarterly Report of the Association\n"
    for p in range(pages):
        for k, para in enumerate(PROSE):
            body += ".PP\n" + para + (" (page %d, part %d)" % (p + 1, k + 1)) + "\n"
        if p + 1 < pages:
            body += ".bp\n"
    ms = os.path.join(folder, "typed.ms")
    open(ms, "w").write(body)
    pdf = os.path.join(folder, "typed.pdf")
    with open(pdf, "wb") as f:
        subprocess.run(["groff", "-k", "-ms", "-Tpdf", ms], stdout=f, stderr=subprocess.DEVNULL, check=True)
    return pdf


def scan(folder, typed):
    run(["pdftoppm", "-r", "150", "-gray", "-png", typed, os.path.join(folder, "scan")])
    pngs = sorted(f for f in os.listdir(folder) if f.startswith("scan-") and f.endswith(".png"))
    out = os.path.join(folder, "scan.pdf")
    run(["img2pdf", "--output", out] + [os.path.join(folder, p) for p in pngs])
    return out


def phrase_hits(typed, layer):
    flat = " ".join(words(layer))
    lines = [" ".join(words(l)) for l in pdftotext(typed).splitlines() if len(words(l)) >= 4]
    return sum(1 for l in lines if l in flat) / max(len(lines), 1)


def ocr_figures(folder):
    typed = typed_pages(folder)
    scanned = scan(folder, typed)
    source = words(pdftotext(typed))
    rows = []
    ours = os.path.join(folder, "ours.pdf")
    t = time.monotonic()
    r = run([INVOKE, "ocr_pdf", json.dumps({"path": scanned, "outputPath": ours, "language": "eng"})])
    ours_s = time.monotonic() - t
    if r.returncode != 0:
        sys.exit("ocr_pdf failed: " + r.stdout)
    theirs = os.path.join(folder, "ocrmypdf.pdf")
    t = time.monotonic()
    r = run(["ocrmypdf", "-q", "-l", "eng", "--output-type", "pdf", scanned, theirs])
    theirs_s = time.monotonic() - t
    if r.returncode != 0:
        sys.exit("ocrmypdf failed: " + r.stderr)
    for name, path, secs in (("ocr_pdf", ours, ours_s), ("ocrmypdf", theirs, theirs_s)):
        text = pdftotext(path)
        rows.append((name, in_order(words(text), source), phrase_hits(typed, text), secs))
    return rows


def uneven_lines(path):
    xml = pdftotext(path, "-bbox-layout")
    lines = re.findall(r"<line [^>]*>(.*?)</line>", xml, re.S)
    uneven = 0
    for line in lines:
        boxes = [(float(a), float(b)) for a, b in
                 re.findall(r'<word xMin="[-0-9.]+" yMin="([-0-9.]+)" xMax="[-0-9.]+" yMax="([-0-9.]+)"', line)]
        if len(boxes) < 2:
            continue
        height = max(b for _, b in boxes) - min(a for a, _ in boxes)
        bottoms = [b for _, b in boxes]
        uneven += max(bottoms) - min(bottoms) > 0.05 * height
    return uneven / max(len(lines), 1)


def varied_prose(paragraphs, seed=11):
    """Sentences of the PROSE words in an order of their own, so that no
    line repeats another and an interleaving of columns shows."""
    vocabulary = sorted({w.strip(".,").lower() for p in PROSE for w in p.split()})
    out = []
    for p in range(paragraphs):
        sentences = []
        for k in range(4):
            n = 8 + (p + k) % 5
            picked = []
            for _ in range(n):
                seed = (seed * 1103515245 + 12345) % (1 << 32)
                picked.append(vocabulary[(seed >> 16) % len(vocabulary)])
            sentences.append(" ".join(picked).capitalize() + ".")
        out.append(" ".join(sentences))
    return out


def two_column_figures(folder):
    ms = os.path.join(folder, "two.ms")
    prose = "\n".join(".PP\n" + p for p in varied_prose(16))
    open(ms, "w").write(".nr HY 0\n.nh\n.TL\nNotes on the Survey\n.2C\n" + prose + "\n")
    typed = os.path.join(folder, "two.pdf")
    with open(typed, "wb") as f:
        subprocess.run(["groff", "-k", "-ms", "-Tpdf", ms], stdout=f, stderr=subprocess.DEVNULL, check=True)
    run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", "-f", "1", "-l", "1", typed,
         os.path.join(folder, "two-scan")])
    scanned = os.path.join(folder, "two-scan.pdf")
    run(["img2pdf", "--output", scanned, os.path.join(folder, "two-scan.png")])
    source = words(pdftotext(typed, "-f", "1", "-l", "1"))
    ours = os.path.join(folder, "two-ours.pdf")
    r = run([INVOKE, "ocr_pdf", json.dumps({"path": scanned, "outputPath": ours, "language": "eng"})])
    if r.returncode != 0:
        sys.exit("ocr_pdf failed: " + r.stdout)
    theirs = os.path.join(folder, "two-ocrmypdf.pdf")
    r = run(["ocrmypdf", "-q", "-l", "eng", "--output-type", "pdf", scanned, theirs])
    if r.returncode != 0:
        sys.exit("ocrmypdf failed: " + r.stderr)
    return [(name, in_order(words(pdftotext(path)), source), uneven_lines(path))
            for name, path in (("ocr_pdf", ours), ("ocrmypdf", theirs))]


def docx_figures(folder):
    ms = os.path.join(folder, "columns.ms")
    # Enough prose to fill the first column and flow into the second.
    prose = "\n".join(".PP\n" + p for p in PROSE * 2)
    table = (".TS\nallbox;\nl l l.\nProdotto\tPrezzo\tQuantita\nMele\t2,50\t120\nPere\t3,10\t80\n"
             "Uva\t4,00\t45\n.TE\n")
    open(ms, "w").write(".TL\nTwo Columns and a Table\n.2C\n" + prose + "\n" + prose + "\n.1C\n" + table)
    pdf = os.path.join(folder, "columns.pdf")
    with open(pdf, "wb") as f:
        subprocess.run(["groff", "-k", "-t", "-ms", "-Tpdf", ms], stdout=f, stderr=subprocess.DEVNULL, check=True)
    docx = os.path.join(folder, "columns.docx")
    t = time.monotonic()
    r = run([INVOKE, "pdf_to_docx", json.dumps({"path": pdf, "outputPath": docx})])
    secs = time.monotonic() - t
    if r.returncode != 0:
        sys.exit("pdf_to_docx failed: " + r.stdout)
    read = run(["/usr/bin/python3", "-c",
                "import sys, docx\n"
                "d = docx.Document(sys.argv[1])\n"
                "print('\\n'.join(p.text for p in d.paragraphs))\n"
                "print('TABLES=%d' % len(d.tables))\n"
                "for t in d.tables:\n"
                "  for row in t.rows: print('ROW=' + '|'.join(c.text for c in row.cells))\n", docx])
    out = read.stdout
    tables = int(re.search(r"TABLES=(\d+)", out).group(1))
    rows = re.findall(r"ROW=(.*)", out)
    prose_text = out[: out.find("TABLES=")]
    theirs = [w for w in words(pdftotext(pdf))]
    return in_order(words(prose_text), theirs), tables, rows, secs


PARAGRAPH_WORDS = ("orchard harvest grading tractor cooperative members apples pears store remarkable season rain "
                   "winter spring market price growers boxes crates cellar ladder branches picking yield quality "
                   "report board meeting treasurer surplus rows trees soil water frost orders buyers truck road "
                   "village river field").split()


def numbered_text(seed, columns):
    """The -ms source of a text and its paragraphs' texts."""
    rnd = random.Random(seed)

    def sentences(count):
        return " ".join(" ".join(rnd.choice(PARAGRAPH_WORDS) for _ in range(rnd.randint(3, 14))).capitalize() + "."
                        for _ in range(count))

    ms = ".nr PS 10\n.nr VS 12\n"
    if seed % 2:
        ms += ".ds LH Orchard Cooperative\n.ds CH -\\\\n%-\n.ds RH Annual Report\n"
    if seed % 3 == 0:
        ms += ".ds CF Page \\\\n%\n"
    if seed % 4 == 1:
        ms += ".ad l\n"
    paragraphs = []
    if seed % 2 == 0:
        abstract = sentences(3)
        ms += ".TL\nThe Orchard Report\n.AB\n" + abstract + "\n.AE\n"
        paragraphs += ["The Orchard Report", abstract]
    if columns == 2:
        ms += ".2C\n"
    for i in range(1, 40):
        kind = rnd.random()
        if kind < 0.1:
            heading = sentences(1)[:-1].title()
            ms += (".SH\n" if rnd.random() < 0.5 else ".NH 2\n") + heading + "\n"
            paragraphs.append(heading)
        elif kind < 0.2:
            item = sentences(rnd.randint(1, 3))
            ms += ".IP \\(bu\n" + item + "\n"
            paragraphs.append(item)
        else:
            text = rnd.choice(["", "A. ", "%d. " % i]) + sentences(rnd.choice([1, 1, 2, 3, 4, 6, 8]))
            ms += rnd.choice([".PP\n", ".LP\n"]) + text + "\n"
            paragraphs.append(text)
    return ms, paragraphs


def letters(text):
    return "".join(re.findall(r"[0-9A-Za-z]+", text)).lower()


def paragraph_figures(folder, texts=6):
    rows = []
    for columns in (1, 2):
        total = whole = 0
        for seed in range(texts):
            ms, paragraphs = numbered_text(seed * 7 + columns, columns)
            base = os.path.join(folder, "para%d-%d" % (columns, seed))
            open(base + ".ms", "w").write(ms)
            with open(base + ".pdf", "wb") as f:
                subprocess.run(["groff", "-ms", "-Tpdf", base + ".ms"], stdout=f, stderr=subprocess.DEVNULL, check=True)
            r = run([INVOKE, "pdf_to_docx", json.dumps({"path": base + ".pdf", "outputPath": base + ".docx"})])
            if r.returncode != 0:
                sys.exit("pdf_to_docx failed: " + r.stdout)
            read = run(["/usr/bin/python3", "-c",
                        "import sys, docx\nfor p in docx.Document(sys.argv[1]).paragraphs: print(p.text)", base + ".docx"])
            found = set()
            for p in read.stdout.splitlines():
                found.add(letters(p))
                found.add(re.sub(r"^[0-9]+", "", letters(p)))  # a heading .NH numbered
            total += len(paragraphs)
            whole += sum(1 for p in paragraphs if letters(p) in found)
        rows.append((columns, texts, total, whole))
    return rows


def main():
    with tempfile.TemporaryDirectory(prefix="kavro-compare-") as folder:
        print("OCR of a 150 dpi scan of 3 typed pages (pdftotext of each layer against the typed source)")
        print("| tool | in-order match | one-line phrases found | time (s) |")
        print("|---|---|---|---|")
        for name, share, hits, secs in ocr_figures(folder):
            print("| %s | %.1f %% | %.1f %% | %.1f |" % (name, 100 * share, 100 * hits, secs))
        print()
        print("OCR of a 200 dpi scan of a two-column page (pdftotext against the typed page)")
        print("| tool | in-order match | lines with words at different heights |")
        print("|---|---|---|")
        for name, share, uneven in two_column_figures(folder):
            print("| %s | %.1f %% | %.1f %% |" % (name, 100 * share, 100 * uneven))
        share, tables, rows, secs = docx_figures(folder)
        print()
        print("Word export of a two-column page with a ruled table")
        print("| word order against pdftotext | Word tables | table rows | time (s) |")
        print("|---|---|---|---|")
        print("| %.2f | %d | %s | %.2f |" % (share, tables, " / ".join(rows), secs))
        print()
        print("Word export of typeset paragraphs (groff -ms, 10 pt; python-docx against the source)")
        print("| columns | texts | paragraphs | read whole | share |")
        print("|---|---|---|---|---|")
        for columns, texts, total, whole in paragraph_figures(folder):
            print("| %d | %d | %d | %d | %.1f %% |" % (columns, texts, total, whole, 100.0 * whole / total))


if __name__ == "__main__":
    main()
