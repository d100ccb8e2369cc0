#include "config/url.hpp"

#include <charconv>

#include <uriparser/Uri.h>

namespace tessfold::config {
namespace {

std::string range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Owns a parsed uriparser structure for the duration of one parse.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&m_uri); }
  UriUriA* get() { return &m_uri; }

 private:
  UriUriA m_uri{};
};

}  // namespace

tl::expected<Url, std::string> Url::parse(std::string_view text) {
  ParsedUri parsed;
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(parsed.get(), text.data(), text.data() + text.size(), &error_pos) !=
      URI_SUCCESS) {
    const auto offset = error_pos == nullptr ? 0 : error_pos - text.data();
    return tl::make_unexpected("invalid URL at character " + std::to_string(offset));
  }
  const UriUriA& uri = *parsed.get();
  Url url;
  url.m_scheme = lower_ascii(range_text(uri.scheme));
  if (url.m_scheme.empty()) return tl::make_unexpected(std::string("relative URL without a base"));
  url.m_host = lower_ascii(range_text(uri.hostText));
  const std::string port = range_text(uri.portText);
  if (!port.empty()) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size()) {
      return tl::make_unexpected(std::string("invalid port number"));
    }
    url.m_port = value;
  }
  if ((url.m_scheme == "http" || url.m_scheme == "https") && url.m_host.empty()) {
    return tl::make_unexpected(std::string("empty host"));
  }
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    url.m_path += '/';
    url.m_path += range_text(segment->text);
  }
  if (url.m_path.empty() && !url.m_host.empty()) url.m_path = "/";
  url.m_text = std::string(text);
  return url;
}

std::string Url::origin() const {
  if (m_scheme == "data") return "null";
  std::string origin = m_scheme + "://" + m_host;
  if (m_port) origin += ":" + std::to_string(*m_port);
  return origin;
}

}  // namespace tessfold::config
