// The embedded page files: lookup, decompression, content types, and the start-up context.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "shell/assets.h"
#include "shell/context.h"

using namespace lumivane;

namespace {

// Checks how embedded page files are found, unpacked and given a content type, and how the
// start-up context is built from them. Lookup and unpacking run on a tiny table packed in memory,
// so a test can spoil one entry and expect the exact error; the last test reads the table built
// into the program. An entry is a pointer with a packed and an original size, so copying one
// shares its bytes. While packing, the size goes in as the buffer's capacity and comes back as the
// length to keep.
std::string compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A tiny build output: the document and one script.
struct Fixture {
  std::string html = "<!doctype html><div id=\"root\"></div>";
  std::string script = std::string(5000, 'x') + "console.log('\xe2\x9c\x93')";
  // Members are initialised in the order they stand, so the texts must come before their packed
  // forms, and those before the table. The table points into these two strings: a copied Fixture
  // would still point into the first one.
  std::string packed_html = compress(html), packed_script = compress(script);
  std::vector<EmbeddedFile> files{
      {"/index.html", reinterpret_cast<const unsigned char*>(packed_html.data()), packed_html.size(), html.size()},
      {"/assets/index-abc.js", reinterpret_cast<const unsigned char*>(packed_script.data()), packed_script.size(),
       script.size()},
  };
};

TEST(PageFiles, FindsByExactPathAndServesTheDocumentForTheRoot) {
  Fixture f;
  // Compares addresses: the lookup answers with the table's own entry, and null when nothing
  // matches.
  EXPECT_EQ(find_embedded_file(f.files, "/"), &f.files[0]);
  EXPECT_EQ(find_embedded_file(f.files, ""), &f.files[0]);
  EXPECT_EQ(find_embedded_file(f.files, "/assets/index-abc.js"), &f.files[1]);
  // A path must match byte for byte: no case folding, no added or dropped slash, and no resolving
  // of "..", even where the result would name an embedded file.
  for (const char* path : {"/index.htm", "/INDEX.html", "index.html", "/assets/", "/assets/../index.html",
                           "/assets/index-abc.js/", "/missing.svg"}) {
    EXPECT_EQ(find_embedded_file(f.files, path), nullptr) << path;
  }
}

TEST(PageFiles, DecompressesToTheBuiltBytesAndRefusesDamage) {
  Fixture f;
  EXPECT_EQ(decompress_embedded_file(f.files[0]).value(), f.html);
  EXPECT_EQ(decompress_embedded_file(f.files[1]).value(), f.script);

  // Half of the packed bytes end the stream early. Below, the stream is whole but gives one byte
  // less than the entry claims, which is refused too.
  EmbeddedFile cut = f.files[1];
  cut.size /= 2;
  EXPECT_EQ(decompress_embedded_file(cut).error(), "embedded file /assets/index-abc.js is damaged");
  EmbeddedFile wrong_size = f.files[0];
  wrong_size.original_size += 1;
  EXPECT_FALSE(decompress_embedded_file(wrong_size).ok());
}

// The extension counts in either case (".CSS"), and a dot in a folder's name, as in
// "/assets.v2/README", makes none.
TEST(PageFiles, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-a1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-a1.CSS", "text/css; charset=utf-8"},
      {"/brands/lumivane.svg", "image/svg+xml"},
      {"/brands/telegram.png", "image/png"},
      {"/assets/space-grotesk-latin-400.woff2", "font/woff2"},
      {"/assets/data.json", "application/json"},
      {"/assets/blob.bin", "application/octet-stream"},
      {"/assets.v2/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AppContext, NeedsAValidIdentifierAndAnIntactDocument) {
  Fixture f;
  auto context = build_app_context("org.lumivane.desk", f.files);
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->window.width, 1440);
  EXPECT_EQ(context->window.min_height, 700);
  EXPECT_EQ(context->version, "0.1.0");

  EXPECT_EQ(build_app_context("org.lumivane.desk", {}).error(),
            "the page document /index.html is not embedded (build the page first)");
  EXPECT_EQ(build_app_context("lumivane", f.files).error(), "invalid application identifier \"lumivane\"");
  std::vector<EmbeddedFile> damaged = f.files;
  // The copied table still points at the intact bytes; three of them are too few for the whole
  // stream, so the context passes on the unpacking error.
  damaged[0].size = 3;
  EXPECT_EQ(build_app_context("org.lumivane.desk", damaged).error(), "embedded file /index.html is damaged");
}

TEST(AppContext, TheProgramEmbedsThePageDocument) {
  // The real build output: the document is there and names its module script.
  const EmbeddedFile* index = find_embedded_file(embedded_files(), "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress_embedded_file(*index);
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html->find("<script type=\"module\""), std::string::npos);
  EXPECT_NE(html->find("<title>DROVANT Lumivane</title>"), std::string::npos);
  EXPECT_NE(find_embedded_file(embedded_files(), "/brands/lumivane.svg"), nullptr);
}

}  // namespace
