#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tessfold::config {

// An absolute URL, parsed once and kept with its parts. The platform's parser splits it
// (config/url_parser.hpp); the rules here are the same everywhere.
class Url {
 public:
  static tl::expected<Url, std::string> parse(std::string_view text);

  const std::string& str() const { return m_text; }
  const std::string& scheme() const { return m_scheme; }
  const std::string& host() const { return m_host; }
  const std::optional<std::uint16_t>& port() const { return m_port; }
  const std::string& path() const { return m_path; }

  // Scheme, "://", host and ":port" when the URL names one; "null" for data URLs.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::string m_text;
  std::string m_scheme;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  std::string m_path;
};

}  // namespace tessfold::config
