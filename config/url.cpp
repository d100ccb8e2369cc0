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

}  // namespace

tl::expected<Url, std::string> Url::parse(std::string_view text) {
  auto parts = split_url(text);
  if (!parts) return tl::make_unexpected(parts.error());
  Url url;
  url.m_scheme = lower_ascii(std::move(parts->scheme));
  if (url.m_scheme.empty()) return tl::make_unexpected(std::string("relative URL without a base"));
  url.m_host = lower_ascii(std::move(parts->host));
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
