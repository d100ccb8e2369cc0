/*
 * Checks how serve_local_origin turns a URL into a status, an asset key, headers and a body, and
 * checks the smaller steps on their own: request_path_of, asset_key_of and content_type_for. The
 * first test runs a long table of URLs against the embedded files and compares the bodies with the
 * frontend files on disk. The fallback test watches the debug records instead. The others use
 * FakeAssets, a table small enough to leave out the document or to hold broken bytes, which also
 * notes each key looked up. Header lists are compared as whole vectors, so their order is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/security_settings.hpp"
#include "dist/embedded_assets.hpp"
#include "shell/bridge/local_origin.hpp"
#include "tests/unit/assets_frontend_files.hpp"

namespace {

using casement::LocalOriginResponse;
using casement::ResponseHeader;
using casement::serve_local_origin;
using tessfold::config::SecuritySettings;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// Passed to serve_local_origin in each call here and expected back unchanged in
// Access-Control-Allow-Origin, on the 500 answer as well as on the 200 ones.
constexpr std::string_view start_origin = "https://app.tessfold.com";

// A view made from a plain literal ends at its first NUL, so test data with zero bytes inside is
// written as a Bytes list instead.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The two headers present when no others are configured. The origin must stand before the type,
// because the tests compare the vectors element by element.
std::vector<ResponseHeader> plain_headers(std::string content_type) {
  return {{"Access-Control-Allow-Origin", std::string(start_origin)},
          {"Content-Type", std::move(content_type)}};
}

// Lets a row name the file it expects instead of carrying a copy of its bytes; file_for turns the
// name into the contents.
enum class Body { script, style, document };

// `key` is the key that answered after any fallback, not the one the URL names: "/logo.svg"
// expects "/index.html". `content_type` can still come from the requested path, so that same row
// expects "image/svg+xml" over the document's bytes.
struct ServingCase {
  std::string url;
  std::string key;
  Body body;
  std::string content_type;
};

// The first call reads all three files, whichever is asked for, and later rows share them. The
// references stay valid to the end of the program because the vectors are static.
const Bytes& file_for(Body body) {
  static const Bytes script = read_frontend_file("assets/index-C-4d6iVF.js");
  static const Bytes style = read_frontend_file("assets/index-B-JtoQk5.css");
  static const Bytes document = read_frontend_file("index.html");
  // The document case leaves the switch rather than returning inside it, so the function ends in a
  // return on every path.
  switch (body) {
    case Body::script:
      return script;
    case Body::style:
      return style;
    case Body::document:
      break;
  }
  return document;
}

constexpr std::string_view script_key = "/assets/index-C-4d6iVF.js";
constexpr std::string_view style_key = "/assets/index-B-JtoQk5.css";
constexpr std::string_view document_key = "/index.html";

// The rows rely on the fallback to the document: a bad escape such as "%2-" stays in the path as
// written, names no file and so ends on "/index.html". The row with "\0.css" needs the `s` suffix,
// or the URL would be cut at the NUL and match the script after all.
std::vector<ServingCase> serving_cases() {
  const std::string js = "text/javascript", css = "text/css", html = "text/html";
  const std::string origin = "casement://localhost";
  std::vector<ServingCase> cases = {
      // The three files and the ways to name the document.
      {origin, "/index.html", Body::document, html},
      {origin + "/", "/index.html", Body::document, html},
      {origin + "/index.html", "/index.html", Body::document, html},
      {origin + "/index", "/index.html", Body::document, html},
      {origin + "/assets/index-C-4d6iVF.js", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/assets/index-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {"http://casement.localhost/assets/index-C-4d6iVF.js", "/assets/index-C-4d6iVF.js",
       Body::script, js},
      {"https://casement.localhost/", "/index.html", Body::document, html},
      // Query and fragment never matter.
      {origin + "/assets/index-C-4d6iVF.js?v=2#x", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/assets/index-C-4d6iVF.js#x?v=2", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/?page=/assets/index-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/index.html?<script>alert(1)</script>", "/index.html", Body::document, html},
      // Empty and "." segments, one trailing "/", backslashes.
      {origin + "/assets//index-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {origin + "/assets/./index-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {origin + "/assets/%2E/index-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {origin + "//assets/index-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {origin + "/assets/index-C-4d6iVF.js/", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/assets\\index-C-4d6iVF.js", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/assets%5Cindex-B-JtoQk5.css", "/assets/index-B-JtoQk5.css", Body::style, css},
      {origin + "/assets/", "/index.html", Body::document, html},
      {origin + "//", "/index.html", Body::document, html},
      // Keys are case-sensitive; unknown names end on the document.
      {origin + "/Index.html", "/index.html", Body::document, html},
      {origin + "/ASSETS/index-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/no/such/page", "/index.html", Body::document, html},
      {origin + "/logo.svg", "/index.html", Body::document, "image/svg+xml"},
      {origin + "/data.json", "/index.html", Body::document, html},  // the body says HTML
      // Percent-encoding, valid and not.
      {origin + "/assets/index%2DC-4d6iVF.js", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/%61ssets/index-C-4d6iVF.js", "/assets/index-C-4d6iVF.js", Body::script, js},
      {origin + "/assets/index%2-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/assets/index-C-4d6iVF.js%", "/index.html", Body::document, html},
      {origin + "/%zz", "/index.html", Body::document, html},
      {origin + "/%FF%FE.js", "/index.html", Body::document, html},
      {origin + "/%C0%AFassets/index-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/assets/index-C-4d6iVF.js%00", "/index.html", Body::document, html},
      {origin + "/assets/index-C-4d6iVF.js\0.css"s, "/index.html", Body::document, html},
      // ".." is a name like any other: it never climbs to another key.
      {origin + "/assets/../index.html", "/index.html", Body::document, html},
      {origin + "/../assets/index-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/%2E%2E/assets/index-C-4d6iVF.js", "/index.html", Body::document, html},
      {origin + "/assets/..\\index-B-JtoQk5.css", "/index.html", Body::document, html},
  };
  // Very long and repetitive paths.
  std::string deep;
  // 50,000 segments in 100,000 characters. A lookup that recursed once for each segment, or copied
  // the rest of the path each time, would run out of stack or time here.
  for (int i = 0; i < 50'000; ++i) deep += "a/";
  cases.push_back({origin + "/" + deep, "/index.html", Body::document, html});
  // The 200,000 slashes make only empty segments, which drop out of the key, so the stylesheet is
  // still found and no fallback is needed.
  cases.push_back({origin + "/" + std::string(200'000, '/') + "assets/index-B-JtoQk5.css",
                   "/assets/index-B-JtoQk5.css", Body::style, css});
  // No "%" here is followed by two hex digits, so each one stays a plain character and the whole
  // is just an unknown name.
  cases.push_back({origin + "/" + std::string(100'000, '%'), "/index.html", Body::document, html});
  std::string climbing;
  // Each ".." is kept as a name, so the key begins "/../../" and matches nothing. The document
  // answers through the fallback, not because the path climbed to it.
  for (int i = 0; i < 30'000; ++i) climbing += "../";
  cases.push_back({origin + "/" + climbing + "index.html", "/index.html", Body::document, html});
  return cases;
}

// Keeps failure messages short and readable, as some URLs run to 200,000 characters. A byte of
// 0x80 or more becomes "?" whether char is signed or not: it is either negative and below 0x20, or
// not below 0x7f.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 120)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

// Status 200 is expected for unknown names too, because the embedded table holds the document on
// which the search ends.
TEST(local_origin, serving_rules) {
  const tessfold::assets::EmbeddedAssets assets;
  // Default settings configure no headers of their own, which is why plain_headers is the full
  // list expected below.
  const SecuritySettings security;
  for (const auto& c : serving_cases()) {
    // The checks below do not say which row they belong to; the trace adds the URL to a failure.
    SCOPED_TRACE(printable(c.url));
    const LocalOriginResponse response = serve_local_origin(assets, c.url, start_origin, security);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.asset_key, c.key);
    EXPECT_EQ(response.headers, plain_headers(c.content_type));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(response.body == file_for(c.body));
  }
}

// The query and fragment are cut off before percent-decoding: in "/a%3Fb?c" the encoded "?"
// survives as part of the path while "?c" goes. One trailing "/" is dropped, so "/a//" gives "a/".
// A stray "%" is kept and reading goes on at the next character, so "%%41" gives "%A".
TEST(local_origin, request_paths) {
  // U+FFFD in UTF-8. The number of marks depends on which bytes could begin a character: E2 82 is
  // a proper start cut short and counts once, while E0 may not be followed by 80, so E0 80 80 is
  // three separate errors.
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"casement://localhost", "index.html"},
      {"casement://localhost/", "index.html"},
      {"casement://localhost/?q#f", "index.html"},
      {"casement://localhost//", ""},
      {"casement://localhost/a//", "a/"},
      {"casement://localhost/a/b/", "a/b"},
      {"casement://localhost/a%2Fb", "a/b"},
      {"casement://localhost/a%3Fb?c", "a?b"},
      {"casement://localhost/%41%4a%4A", "AJJ"},
      {"casement://localhost/%%41", "%A"},
      {"casement://localhost/%4", "%4"},
      {"casement://localhost/%g1", "%g1"},
      {"casement://localhost/caf%C3%A9", "caf\xc3\xa9"},
      {"casement://localhost/caf\xc3\xa9", "caf\xc3\xa9"},
      {"casement://localhost/%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      // Invalid UTF-8: each maximal invalid subsequence becomes one U+FFFD.
      {"casement://localhost/%FF", fffd},
      {"casement://localhost/%C3", fffd},
      {"casement://localhost/%C3A", fffd + "A"},
      {"casement://localhost/%E2%82", fffd},
      {"casement://localhost/%E2%82A", fffd + "A"},
      {"casement://localhost/%C0%AF", fffd + fffd},
      {"casement://localhost/%E0%80%80", fffd + fffd + fffd},
      {"casement://localhost/%ED%A0%80", fffd + fffd + fffd},
      {"casement://localhost/%F4%90%80%80", fffd + fffd + fffd + fffd},
      {"casement://localhost/\x80x", fffd + "x"},
      {"casement://localhost/a%00b", "a\0b"s},
      // The Windows form and a bare path.
      {"http://casement.localhost/assets/x.js", "assets/x.js"},
      {"/assets/x.js?x", "assets/x.js"},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_EQ(casement::request_path_of(url), path) << printable(url);
  }
}

// The path is split at "/" and "\", empty and "." segments are dropped, and the rest are joined
// with a "/" before each: "./a/./b/." leaves a and b, so "/a/b". With no segments left the key is
// "/". Only a segment that is exactly "." goes; "..." and ".a" are names.
TEST(local_origin, asset_keys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "/index.html"},
      {"a/b", "/a/b"},
      {"a\\b", "/a/b"},
      {"/a//b/", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"a/../b", "/a/../b"},
      {"..", "/.."},
      {"", "/"},
      {"/\\/.", "/"},
      {".a/b.", "/.a/b."},
      {"...", "/..."},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(casement::asset_key_of(path), key) << path;
}

// A record is written each time the search moves on to another name, so the records show the
// order: the name with ".html", then with "/index.html", then the document.
TEST(local_origin, each_fallback_leaves_one_debug_record) {
  const tessfold::assets::EmbeddedAssets assets;
  std::vector<std::string> records;
  const casement::DebugLogSink sink = [&](std::string_view record) {
    records.emplace_back(record);
  };

  serve_local_origin(assets, "casement://localhost/assets/", start_origin, {}, sink);
  EXPECT_EQ(records, (std::vector<std::string>{
                         "Asset `assets` not found; fallback to assets.html",
                         "Asset `assets` not found; fallback to assets/index.html",
                         "Asset `assets` not found; fallback to index.html",
                     }));

  // The sink only appends, so without clearing the records of the call before would be compared
  // again.
  records.clear();
  // One record, not three: "index" with ".html" added is already the document's name, so the first
  // fallback succeeds and the search stops.
  serve_local_origin(assets, "casement://localhost/index", start_origin, {}, sink);
  EXPECT_EQ(records, std::vector<std::string>{"Asset `index` not found; fallback to index.html"});

  records.clear();
  serve_local_origin(assets, "casement://localhost/assets/index-C-4d6iVF.js", start_origin, {},
                     sink);
  // An exact match takes no fallback and so leaves no record.
  EXPECT_TRUE(records.empty());
}

// A table given as plain bytes, which records the keys it was asked for.
class FakeAssets final : public casement::Assets {
 public:
  explicit FakeAssets(std::map<std::string, Bytes, std::less<>> files)
      : m_files(std::move(files)) {}

  // The key is noted before the lookup, so misses are recorded too; the test of the lookup order
  // depends on that. A hit returns a copy, so the table stays as the test set it up.
  std::optional<Bytes> get(std::string_view key) const override {
    m_requested.emplace_back(key);
    const auto it = m_files.find(key);
    if (it == m_files.end()) return std::nullopt;
    return it->second;
  }
  // This and csp_hashes answer empty, so a test using this table can rely on get alone.
  std::span<const casement::AssetEntry> iter() const override { return {}; }
  std::vector<casement::CspHash> csp_hashes(std::string_view) const override { return {}; }

  const std::vector<std::string>& requested() const { return m_requested; }

 private:
  // The transparent comparator lets find take the string_view directly, without building a string
  // for each lookup.
  std::map<std::string, Bytes, std::less<>> m_files;
  // Mutable because get is const in the interface but still has to note the key.
  mutable std::vector<std::string> m_requested;
};

// With no document to end on, the answer is a 500 in plain text. The body names the path without
// its leading slash, query and fragment, and the asset key is empty because no file answered.
TEST(local_origin, table_without_document_answers_500) {
  const FakeAssets assets({{"/other.js", bytes_of("x")}});
  const auto response =
      serve_local_origin(assets, "casement://localhost/no/such?x#y", start_origin, {});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers, plain_headers("text/plain"));
  EXPECT_EQ(response.body, bytes_of("asset not found: no/such"));
  EXPECT_EQ(response.asset_key, "");
  // Four lookups for one request, in the same order as the fallback records: the exact key,
  // ".html" added, "/index.html" added, then the document.
  EXPECT_EQ(assets.requested(), (std::vector<std::string>{"/no/such", "/no/such.html",
                                                          "/no/such/index.html", "/index.html"}));
}

// Text is repaired only when it is served as a document: FF, the C3 cut short by "(" and the E2 82
// cut short by "<" each become one U+FFFD, three in all, while the valid C3 A9 and the "(" stay.
TEST(local_origin, documents_reach_the_page_as_valid_utf8_and_other_files_unchanged) {
  const std::string broken = "<!doctype html><p>caf\xc3\xa9 \xff\xc3(\xe2\x82</p>";
  const std::string repaired =
      "<!doctype html><p>caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd</p>";
  // C3 28 is invalid UTF-8, so these bytes would change if the repair were applied to files other
  // than documents.
  const Bytes binary = {0xff, 0xfe, 0x00, 0xc3, 0x28};
  const FakeAssets assets({{"/index.html", bytes_of(broken)}, {"/data.bin", binary}});

  const auto document = serve_local_origin(assets, "casement://localhost/", start_origin, {});
  EXPECT_EQ(document.body, bytes_of(repaired));
  EXPECT_EQ(document.headers, plain_headers("text/html"));

  // The UTF-16 mark sniffs as text/plain, which defers to the extension.
  const auto data = serve_local_origin(assets, "casement://localhost/data.bin", start_origin, {});
  EXPECT_EQ(data.body, binary);
  EXPECT_EQ(data.headers, plain_headers("application/octet-stream"));
}

// The configured headers are set here in another order than they are expected in, since the
// answer's order does not follow the assignments.
TEST(local_origin, configured_headers_come_first_and_no_policy_is_added) {
  tessfold::config::HeaderConfig extra;
  extra.x_content_type_options = "nosniff";
  extra.cross_origin_opener_policy = "same-origin";
  extra.access_control_allow_methods = "GET";
  SecuritySettings security;
  security.headers = extra;
  // A policy has to be configured for the test to mean anything: neither a header nor a change to
  // the page may come of it.
  security.csp = tessfold::config::Csp{"default-src 'self'"};

  // Holds a script tag, so a nonce or policy tag written into the page would show as a difference
  // in the body.
  const Bytes page = bytes_of("<!doctype html><script src=/a.js></script>");
  const FakeAssets assets({{"/index.html", page}});
  const std::vector<ResponseHeader> configured = {
      {"Access-Control-Allow-Methods", "GET"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"X-Content-Type-Options", "nosniff"},
  };

  const auto document = serve_local_origin(assets, "casement://localhost/", start_origin, security);
  auto expected = configured;
  expected.push_back({"Access-Control-Allow-Origin", std::string(start_origin)});
  expected.push_back({"Content-Type", "text/html"});
  EXPECT_EQ(document.headers, expected);
  EXPECT_EQ(document.body, page);

  // An empty table forces the 500 answer, which must carry the configured headers too.
  const FakeAssets empty({});
  const auto failure = serve_local_origin(empty, "casement://localhost/", start_origin, security);
  // Content-Type was pushed last, so back() is the one header that differs between the document
  // and the failure.
  expected.back().value = "text/plain";
  EXPECT_EQ(failure.headers, expected);
}

// A path ending in ".svg" is decided at once. Otherwise a type recognised from the body wins,
// unless it is text/plain; then the ending is looked up, and an unknown ending gives text/html. So
// a PNG named "picture.txt" is image/png, while marked text named "style.css" is text/css.
TEST(local_origin, content_type_from_body_then_extension) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  // Leading spaces and an upper-case tag, so the match has to skip whitespace and ignore case.
  const Bytes html = bytes_of("  <P>hello</P>");
  const Bytes text = bytes_of("plain words");
  const Bytes bom_text = bytes_of("\xef\xbb\xbfplain words");
  // The rows refer to the byte vectors above instead of copying them, so those must be declared
  // first and outlive the loop.
  const struct {
    const Bytes& body;
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {png, "picture.txt", "image/png"},  // recognised content wins
      {html, "page.css", "text/html"},
      {html, "logo.svg", "image/svg+xml"},  // ".svg" is never sniffed
      {png, "logo.svg", "image/svg+xml"},
      {bom_text, "style.css", "text/css"},  // text/plain defers to the extension
      {text, "a.bin", "application/octet-stream"},
      {text, "a.css", "text/css"},
      {text, "a.less", "text/css"},
      {text, "a.sass", "text/css"},
      {text, "a.styl", "text/css"},
      {text, "a.csv", "text/csv"},
      {text, "a.html", "text/html"},
      {text, "a.ico", "image/vnd.microsoft.icon"},
      {text, "a.js", "text/javascript"},
      {text, "a.mjs", "text/javascript"},
      {text, "a.json", "application/json"},
      {text, "a.jsonld", "application/ld+json"},
      {text, "a.mp4", "video/mp4"},
      {text, "a.rtf", "application/rtf"},
      {text, "a.svg", "image/svg+xml"},
      {text, "a.txt", "text/plain"},
      {text, "a.JS", "text/html"},   // endings are matched exactly
      {text, "a.png", "text/html"},  // not in the table
      {text, "noextension", "text/html"},
      {text, "dir.d/file", "text/html"},  // the text after the last "." is "d/file"
      {text, "a.", "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(casement::content_type_for(c.body, c.path), c.type) << c.path;
  }
}

}  // namespace
