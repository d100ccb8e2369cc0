#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessfold::acl {

// The scheme of the application's own origin: `casement://localhost` on WebKitGTK,
// `http://casement.localhost` on WebView2.
inline constexpr std::string_view local_scheme = "casement";

struct Origin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the page URL, kept for remote origins

  friend bool operator==(const Origin&, const Origin&) = default;
};

// Decides whether a page URL belongs to the application's own origin or to one of the custom
// schemes the shell has registered with the web view. Both engine forms count on every
// platform: `S://localhost` and `http://S.localhost` (`https://` for https pages). Anything
// else, including URLs that do not parse and hosts that merely begin with "S.localhost", is
// remote.
Origin classify_origin(std::string_view page_url,
                       std::span<const std::string_view> registered_schemes);

}  // namespace tessfold::acl
