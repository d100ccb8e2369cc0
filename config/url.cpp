#include "config/url.hpp"

#include <charconv>

#include "config/url_parser.hpp"

namespace tessfold::config {
namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A host is a registered name or an IP address: unreserved characters, percent escapes and
// sub-delimiters, plus ":" for an IPv6 address (which the parsers hand over without its
// brackets). Every platform's parser must be held to this, not only the strict ones.
bool is_host_text(std::string_view host) {
  static constexpr std::string_view allowed = "-._~%!$&'()*+,;=:";
  for (const char c : host) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The first character no URL may hold anywhere: controls, space, non-ASCII and the ones RFC
// 3986 leaves out. Strict parsers refuse them; lenient ones (CreateUri) would escape them and
// accept a different URL than the one written.
std::optional<std::size_t> first_invalid_character(std::string_view text) {
  static constexpr std::string_view excluded = "<>\"{}|\\^`";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f || excluded.find(text[i]) != std::string_view::npos) return i;
  }
  return std::nullopt;
}

}  // namespace

tl::expected<Url, std::string> Url::parse(std::string_view text) {
  if (const auto invalid = first_invalid_character(text)) {
    return tl::make_unexpected("invalid URL at character " + std::to_string(*invalid));
  }
  auto parts = split_url(text);
  if (!parts) return tl::make_unexpected(parts.error());
  Url url;
  url.m_scheme = lower_ascii(std::move(parts->scheme));
  if (url.m_scheme.empty()) return tl::make_unexpected(std::string("relative URL without a base"));
  url.m_host = lower_ascii(std::move(parts->host));
  if (!is_host_text(url.m_host)) return tl::make_unexpected("invalid host: " + url.m_host);
  const std::string& port = parts->port;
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
  url.m_path = std::move(parts->path);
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
