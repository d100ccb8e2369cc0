/*
 * Answers a request for a local page resource from the asset table. serve_local_origin turns the
 * URL into a request path, tries that path and its fall-backs as asset keys, repairs the encoding
 * of HTML documents, picks a content type and assembles the headers. The request path and the key
 * that was finally found are kept apart: the path drives the fall-backs and the content type, the
 * key tells whether the body is an HTML document. Nothing is remembered between requests.
 */
#include "shell/bridge/local_origin.hpp"

#include <array>
#include <optional>
#include <utility>

#include "shell/bridge/mime_sniff.hpp"

namespace casement {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view replacement_character = "\xef\xbf\xbd";

// --- Text helpers ------------------------------------------------------------------------

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for a character that is no hex digit, which percent_decode tests before it combines
// two digits.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with two hex digits becomes that byte; a "%" without them stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" among the last two characters is copied as it
    // is. Decoding happens once: "%2541" becomes "%41", because the scan moves on past the byte it
    // produced.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

// Valid UTF-8 is copied; every maximal invalid subsequence becomes one U+FFFD, as the
// WHATWG UTF-8 decoder does.
std::string utf8_with_replacement(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      text += bytes[i++];
      continue;
    }
    // Stays 0 for a byte that cannot start a character (0x80 to 0xc1, 0xf5 and above). The loop
    // below then takes nothing, and that single byte becomes one U+FFFD.
    std::size_t needed = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      needed = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      needed = 2;
      if (lead == 0xe0) lower = 0xa0;  // overlong
      if (lead == 0xed) upper = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      needed = 3;
      if (lead == 0xf0) lower = 0x90;  // overlong
      if (lead == 0xf4) upper = 0x8f;  // above U+10FFFF
    }
    // Ends just past the bytes accepted so far, and is at least i + 1, so the outer loop always
    // advances. For E2 82 41 it stops at the 41: the first two bytes become one U+FFFD and the 41
    // is then read as "A". For ED A0 80 the A0 is refused at once, and each of the three bytes
    // gives its own U+FFFD.
    std::size_t end = i + 1;
    std::size_t seen = 0;
    while (seen < needed && end < bytes.size()) {
      const auto next = static_cast<std::uint8_t>(bytes[end]);
      if (next < lower || next > upper) break;
      // The narrowed range applies to the first continuation byte alone; later ones may be
      // anything from 0x80 to 0xbf.
      lower = 0x80;
      upper = 0xbf;
      ++end;
      ++seen;
    }
    if (needed != 0 && seen == needed) {
      text.append(bytes.substr(i, end - i));
    } else {
      text += replacement_character;  // the offending byte, if any, is read again
    }
    i = end;
  }
  return text;
}

// Everything after the scheme and the authority, query and fragment included.
std::string_view after_origin(std::string_view url) {
  std::size_t at = 0;
  if (!url.empty() && is_ascii_alpha(url[0])) {
    std::size_t end = 1;
    while (end < url.size() && (is_ascii_alpha(url[end]) || is_ascii_digit(url[end]) ||
                                url[end] == '+' || url[end] == '-' || url[end] == '.')) {
      ++end;
    }
    if (end < url.size() && url[end] == ':') at = end + 1;
  }
  if (url.substr(at, 2) == "//") {
    at = std::min(url.find_first_of("/?#", at + 2), url.size());
  }
  return url.substr(at);
}

// --- Content types -----------------------------------------------------------------------

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types_by_extension{{
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
}};

std::string_view type_for_extension(std::string_view request_path) {
  // The last dot of the whole path counts, and the comparison is case-sensitive. A path without a
  // dot, such as "settings", is taken for a document.
  const std::size_t dot = request_path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view extension = request_path.substr(dot + 1);
  for (const auto& [known, type] : types_by_extension) {
    if (known == extension) return type;
  }
  return "text/html";
}

// --- Look-up with fall-backs -------------------------------------------------------------

struct FoundAsset {
  std::string key;
  std::vector<std::uint8_t> body;
};

// Tries the request path itself, then with ".html", then with "/index.html", and finally the
// starter document. Each step that finds nothing leaves a debug record.
std::optional<FoundAsset> find_with_fallbacks(const Assets& assets, const std::string& path,
                                              const DebugLogSink& debug_log) {
  const auto lookup = [&](std::string key) -> std::optional<FoundAsset> {
    auto body = assets.get(key);
    if (!body) return std::nullopt;
    return FoundAsset{std::move(key), std::move(*body)};
  };
  const auto record_fallback = [&](std::string_view next) {
    // The sink is tested first so that no record text is built when none is installed.
    if (debug_log) debug_log("Asset `" + path + "` not found; fallback to " + std::string(next));
  };

  // The order decides which asset wins. For "docs" the keys tried are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  if (auto found = lookup(asset_key_of(path))) return found;
  const std::string with_html = path + ".html";
  record_fallback(with_html);
  if (auto found = lookup(asset_key_of(with_html))) return found;
  const std::string with_index = path + "/index.html";
  record_fallback(with_index);
  if (auto found = lookup(asset_key_of(with_index))) return found;
  record_fallback("index.html");
  return lookup("/index.html");
}

// The extra headers a security record may carry, in a fixed order.
void append_configured_headers(const tessfold::config::SecuritySettings& security,
                               std::vector<ResponseHeader>& headers) {
  if (!security.headers) return;
  const auto& h = *security.headers;
  // Holds pointers to the optional settings so that no string is copied before it is known to be
  // set. An unset one sends no header; one set to an empty string sends the header with an empty
  // value.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 11> fields{{
      {"Access-Control-Allow-Credentials", &h.access_control_allow_credentials},
      {"Access-Control-Allow-Headers", &h.access_control_allow_headers},
      {"Access-Control-Allow-Methods", &h.access_control_allow_methods},
      {"Access-Control-Expose-Headers", &h.access_control_expose_headers},
      {"Access-Control-Max-Age", &h.access_control_max_age},
      {"Cross-Origin-Embedder-Policy", &h.cross_origin_embedder_policy},
      {"Cross-Origin-Opener-Policy", &h.cross_origin_opener_policy},
      {"Cross-Origin-Resource-Policy", &h.cross_origin_resource_policy},
      {"Permissions-Policy", &h.permissions_policy},
      {"Timing-Allow-Origin", &h.timing_allow_origin},
      {"X-Content-Type-Options", &h.x_content_type_options},
  }};
  for (const auto& [name, value] : fields) {
    if (*value) headers.push_back({std::string(name), **value});
  }
}

std::vector<ResponseHeader> response_headers(const tessfold::config::SecuritySettings& security,
                                             std::string_view allow_origin,
                                             std::string_view content_type) {
  std::vector<ResponseHeader> headers;
  append_configured_headers(security, headers);
  headers.push_back({"Access-Control-Allow-Origin", std::string(allow_origin)});
  headers.push_back({"Content-Type", std::string(content_type)});
  return headers;
}

bool is_html_key(std::string_view key) {
  // Tested on the key that was found, since a request for "docs" may be answered by "/docs.html".
  return key.ends_with(".html");
}

}  // namespace

std::string request_path_of(std::string_view request_url) {
  std::string_view raw = after_origin(request_url);
  raw = raw.substr(0, raw.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = utf8_with_replacement(percent_decode(raw));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string asset_key_of(std::string_view request_path) {
  std::string key;
  key.reserve(request_path.size() + 1);
  std::size_t start = 0;
  // Runs once more when the path ends in a separator, which yields an empty segment that is
  // dropped; start then passes the size and the loop ends. "a//./b\c" gives "/a/b/c". Since
  // serve_local_origin passes decoded paths, an encoded slash or backslash separates segments too.
  while (start <= request_path.size()) {
    const std::size_t end = std::min(request_path.find_first_of("/\\", start), request_path.size());
    const std::string_view segment = request_path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  // A path with no usable segment, such as "" or ".", still gets a key that starts with "/".
  return key.empty() ? std::string("/") : key;
}

std::string_view content_type_for(std::span<const std::uint8_t> body,
                                  std::string_view request_path) {
  // An SVG that opens with "<?xml" would be sniffed as "text/xml", so its extension decides
  // instead. Likewise a style sheet with a byte order mark sniffs as "text/plain", and falls
  // through to "text/css". The returned view points into constant tables, so it outlives the body.
  if (!request_path.ends_with(".svg")) {
    const auto sniffed = sniff_mime_type(body);
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return type_for_extension(request_path);
}

LocalOriginResponse serve_local_origin(const Assets& assets, std::string_view request_url,
                                       std::string_view allow_origin,
                                       const tessfold::config::SecuritySettings& security,
                                       const DebugLogSink& debug_log) {
  const std::string path = request_path_of(request_url);
  auto found = find_with_fallbacks(assets, path, debug_log);
  if (!found) {
    const std::string message = "asset not found: " + path;
    return LocalOriginResponse{
        .status = 500,
        .headers = response_headers(security, allow_origin, "text/plain"),
        .body = std::vector<std::uint8_t>(message.begin(), message.end()),
        .asset_key = {},
    };
  }

  if (is_html_key(found->key)) {
    // Documents reach the page as valid UTF-8. This build serves them as stored otherwise: it
    // has no policy rewriting, so no nonces or hash sources are added and no policy header is
    // sent, even if the security record were given a policy. The product configures none.
    const std::string text = utf8_with_replacement(
        std::string_view(reinterpret_cast<const char*>(found->body.data()), found->body.size()));
    // Replacing the body here, before the content type is chosen, means the sniffer sees the same
    // bytes that are sent.
    found->body.assign(text.begin(), text.end());
  }

  // Uses the request path, not the found key, for the extension. It must run before the body is
  // moved into the response below.
  const std::string_view content_type = content_type_for(found->body, path);
  return LocalOriginResponse{
      .status = 200,
      .headers = response_headers(security, allow_origin, content_type),
      .body = std::move(found->body),
      .asset_key = std::move(found->key),
  };
}

}  // namespace casement
