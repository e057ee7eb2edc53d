#!/usr/bin/env python3
"""Writes the C++ table of the page's files: every file under DIST, gzipped.

Usage: embed_assets.py DIST OUTPUT.cpp
The output implements src/util/embedded_assets.h. Compression is deterministic
(no time stamp, no file name), so an unchanged page gives an unchanged file.
"""
import gzip
import os
import sys

MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".woff": "font/woff",
    ".ttf": "font/ttf",
    ".txt": "text/plain; charset=utf-8",
    ".wasm": "application/wasm",
    ".map": "application/json",
}


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    dist, output = sys.argv[1], sys.argv[2]
    files = []
    for root, _dirs, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, dist).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    if not any(rel == "index.html" for rel, _ in files):
        sys.exit(f"embed_assets: {dist}/index.html is missing; build the page first")

    out = [
        "// Generated from frontend/dist at build time. Do not edit.",
        '#include "src/util/embedded_assets.h"',
        "",
        "#include <algorithm>",
        "#include <iterator>",
        "",
        "namespace kavro_desktop_lib::util::assets {",
        "namespace {",
    ]
    entries = []
    for i, (rel, full) in enumerate(files):
        with open(full, "rb") as f:
            raw = f.read()
        packed = gzip.compress(raw, compresslevel=9, mtime=0)
        out.append(f"const unsigned char k_data_{i}[] = {{")
        for off in range(0, len(packed), 24):
            out.append(",".join(str(b) for b in packed[off:off + 24]) + ",")
        out.append("};")
        ext = os.path.splitext(rel)[1].lower()
        mime = MIME.get(ext, "application/octet-stream")
        entries.append(f"    {{{cxx_string(rel)}, {cxx_string(mime)}, k_data_{i}, sizeof(k_data_{i}), {len(raw)}}},")
    out.append("")
    out.append("// Sorted by path, for find().")
    out.append("const EmbeddedAsset k_assets[] = {")
    out.extend(entries)
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("const EmbeddedAsset* find(std::string_view path) {")
    out.append("  auto it = std::lower_bound(std::begin(k_assets), std::end(k_assets), path,")
    out.append("                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });")
    out.append("  return (it != std::end(k_assets) && it->path == path) ? it : nullptr;")
    out.append("}")
    out.append("")
    out.append("const EmbeddedAsset* all(size_t* count) {")
    out.append("  if (count) *count = std::size(k_assets);")
    out.append("  return k_assets;")
    out.append("}")
    out.append("")
    out.append("}  // namespace kavro_desktop_lib::util::assets")
    text = "\n".join(out) + "\n"
    # Leave an identical file untouched so nothing downstream rebuilds.
    try:
        with open(output, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
