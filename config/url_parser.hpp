#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tessfold::config {

// A URL split by the platform's parser, each part as written (no case folding, no decoding).
// `port` is the digits after the host, empty when the URL names none; `path` is empty or
// starts with "/".
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

// Splits URL text; a text the parser rejects gives the parser's reason. Implemented per
// platform (uriparser on Linux, CreateUri on Windows); Url::parse applies the shared rules.
tl::expected<UrlParts, std::string> split_url(std::string_view text);

}  // namespace tessfold::config
