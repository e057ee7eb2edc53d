#!/usr/bin/env python3
"""Writes a small PDF whose page content inflates far beyond its size: the
file for measuring by hand that the engine pool stays within its memory
budget and that work in the application's own process refuses to decode it.

Usage: inflating_content_pdf.py OUT.pdf [INFLATED_MB=1024] [PAGES=4]

Every page draws one line of text, then refers to the same Flate stream of
INFLATED_MB megabytes of spaces (a few hundred kilobytes in the file)."""
import sys
import zlib

out = sys.argv[1]
inflated_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
pages = int(sys.argv[3]) if len(sys.argv) > 3 else 4

z = zlib.compressobj(9)
chunk = b" " * (1 << 20)
bomb = bytearray()
for _ in range(inflated_mb):
    bomb += z.compress(chunk)
bomb += z.compress(b"\n0 0 m 10 10 l S\n") + z.flush()
text = b"BT /F1 12 Tf 72 720 Td (alpha beta gamma) Tj ET\n"

objects = {}
objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
kids = " ".join(f"{10 + i} 0 R" for i in range(pages))
objects[2] = f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode()
objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
objects[4] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
objects[5] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(bomb) + bytes(bomb) + b"\nendstream"
for i in range(pages):
    objects[10 + i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents [4 0 R 5 0 R] >>")

body = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
for num in sorted(objects):
    offsets[num] = len(body)
    body += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
size = max(objects) + 1
xref = len(body)
body += b"xref\n0 %d\n0000000000 65535 f \n" % size
for num in range(1, size):
    body += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 65535 f \n"
body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
with open(out, "wb") as f:
    f.write(body)
print(f"{out}: {len(body)} bytes, {pages} pages, content inflating to {inflated_mb} MB")
