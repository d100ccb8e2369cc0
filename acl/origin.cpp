#include "acl/origin.hpp"

#include <algorithm>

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

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// The reserved local hosts have no port of their own; a page on another port of the same name
// is some other server's.
bool has_default_port(const config::Url& url) {
  return !url.port() || (url.scheme() == "http" && *url.port() == 80) ||
         (url.scheme() == "https" && *url.port() == 443);
}

// `S://localhost` (WebKitGTK) or `http(s)://S.localhost` (WebView2).
bool is_reserved_host_of(const config::Url& url, std::string_view scheme) {
  if (url.scheme() == scheme) return url.host() == "localhost";
  return is_web_scheme(url.scheme()) && url.host() == std::string(scheme) + ".localhost";
}

}  // namespace

Origin classify_origin(std::string_view page_url,
                       std::span<const std::string_view> registered_schemes) {
  Origin remote{Origin::Kind::remote, std::string(page_url)};
  const auto parts = config::Url::parse(page_url);
  if (!parts || !has_default_port(*parts)) return remote;
  if (is_reserved_host_of(*parts, local_scheme)) return {Origin::Kind::local, {}};
  for (const std::string_view scheme : registered_schemes) {
    const std::string name = lower_ascii(scheme);
    // A web scheme is never a custom scheme: "http://localhost" is not ours.
    if (!name.empty() && !is_web_scheme(name) && is_reserved_host_of(*parts, name))
      return {Origin::Kind::local, {}};
  }
  return remote;
}

}  // namespace tessfold::acl
