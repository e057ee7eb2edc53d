// The page linked into the executable: the table holds the built files and
// each decompresses to exactly the file in frontend/dist.
#include "src/util/embedded_assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using kavro_desktop_lib::assets::EmbeddedAsset;

// Inflates in one call into a buffer of exactly a.size bytes. Longer data cannot reach
// Z_STREAM_END, and shorter data fails the total_out check.
std::string gunzip(const EmbeddedAsset& a) {
  std::string out(a.size, '\0');
  z_stream zs{};
  // Adding 16 to MAX_WBITS (15, giving 31) makes zlib expect a gzip header and trailer instead of
  // its own format.
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = const_cast<Bytef*>(a.gzip_data);
  zs.avail_in = static_cast<uInt>(a.gzip_size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << a.path;
  EXPECT_EQ(zs.total_out, a.size) << a.path;
  inflateEnd(&zs);
  return out;
}

// A file that cannot be opened records a failure and yields an empty string, so the caller's
// comparison still runs.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ends in a slash because asset paths are appended directly and have no leading one.
const std::string kDist = std::string(KAVRO_SOURCE_DIR) + "/frontend/dist/";

TEST(EmbeddedAssets, IndexIsThereAndMatchesTheBuiltFile) {
  const EmbeddedAsset* index = kavro_desktop_lib::assets::find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  std::string html = gunzip(*index);
  EXPECT_EQ(html, read_file(kDist + "index.html"));
  // Equality alone would also hold for two empty files; this requires real page content.
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsBuiltFileWithAType) {
  size_t count = 0;
  const EmbeddedAsset* table = kavro_desktop_lib::assets::all(&count);
  ASSERT_GE(count, 3u);  // page, main module, style sheet at least
  bool script = false, style = false;
  for (size_t i = 0; i < count; ++i) {
    const EmbeddedAsset& a = table[i];
    EXPECT_EQ(gunzip(a), read_file(kDist + std::string(a.path))) << a.path;
    // Compares addresses, so a path listed twice would fail for one of its entries.
    EXPECT_EQ(kavro_desktop_lib::assets::find(a.path), &a) << a.path;
    script |= a.mime_type == "text/javascript; charset=utf-8";
    style |= a.mime_type == "text/css; charset=utf-8";
    EXPECT_NE(a.mime_type, "application/octet-stream") << a.path;
  }
  EXPECT_TRUE(script);
  EXPECT_TRUE(style);
}

TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
  EXPECT_EQ(kavro_desktop_lib::assets::find(""), nullptr);
  EXPECT_EQ(kavro_desktop_lib::assets::find("nosuch.html"), nullptr);
  // The lookup does not strip a leading slash, so callers must pass the relative path.
  EXPECT_EQ(kavro_desktop_lib::assets::find("/index.html"), nullptr);
}

}  // namespace
