#include "acl/origin.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/url.hpp"

namespace tessfold::acl {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The parts of a URL that make up its origin, lower-cased.
struct OriginParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

std::optional<OriginParts> parse_origin(std::string_view url) {
  const auto parsed = config::Url::parse(url);
  if (!parsed) return std::nullopt;
  return OriginParts{lower_ascii(parsed->scheme()), lower_ascii(parsed->host()), parsed->port()};
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// The reserved local hosts have no port of their own; a page on another port of the same name
// is some other server's.
bool has_default_port(const OriginParts& parts) {
  return !parts.port || (parts.scheme == "http" && *parts.port == 80) ||
         (parts.scheme == "https" && *parts.port == 443);
}

// `S://localhost` (WebKitGTK) or `http(s)://S.localhost` (WebView2).
bool is_reserved_host_of(const OriginParts& parts, std::string_view scheme, Platform platform) {
  if (platform == Platform::webkitgtk) return parts.scheme == scheme && parts.host == "localhost";
  return is_web_scheme(parts.scheme) && parts.host == std::string(scheme) + ".localhost";
}

Origin classify(std::string_view page_url, std::span<const std::string_view> registered_schemes,
                Platform platform) {
  Origin remote{Origin::Kind::remote, std::string(page_url)};
  const auto parts = parse_origin(page_url);
  if (!parts || parts->scheme.empty() || !has_default_port(*parts)) return remote;
  if (is_reserved_host_of(*parts, local_scheme, platform)) return {Origin::Kind::local, {}};
  for (const std::string_view scheme : registered_schemes) {
    const std::string name = lower_ascii(scheme);
    // A web scheme is never a custom scheme: "http://localhost" is not ours.
    if (!name.empty() && !is_web_scheme(name) && is_reserved_host_of(*parts, name, platform))
      return {Origin::Kind::local, {}};
  }
  return remote;
}

// The last question asked on this thread and its answer: every call from a page asks about
// the same address again, and parsing it is most of the work.
struct LastClassified {
  std::string page_url;
  std::vector<std::string> registered_schemes;
  Platform platform = Platform::webkitgtk;
  Origin origin;

  bool answers(std::string_view url, std::span<const std::string_view> schemes,
               Platform asked_platform) const {
    return page_url == url && platform == asked_platform &&
           std::equal(registered_schemes.begin(), registered_schemes.end(), schemes.begin(),
                      schemes.end());
  }
};

}  // namespace

Origin classify_origin(std::string_view page_url,
                       std::span<const std::string_view> registered_schemes, Platform platform) {
  thread_local std::optional<LastClassified> last;
  if (last && last->answers(page_url, registered_schemes, platform)) return last->origin;
  Origin origin = classify(page_url, registered_schemes, platform);
  last = LastClassified{std::string(page_url),
                        {registered_schemes.begin(), registered_schemes.end()}, platform, origin};
  return origin;
}

}  // namespace tessfold::acl
