#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessfold::acl {

// The scheme of the application's own origin: `casement://localhost` on WebKitGTK,
// `http://casement.localhost` on WebView2.
inline constexpr std::string_view local_scheme = "casement";

// The engine a program runs on decides how its reserved addresses are written: WebKitGTK
// serves a custom scheme S as `S://localhost`, WebView2 only as `http(s)://S.localhost`.
// A running program accepts only its own engine's forms; the other form is an ordinary web
// address there (WebKitGTK resolves every `*.localhost` host to the loopback address).
enum class Platform { webkitgtk, webview2 };

#ifdef _WIN32
inline constexpr Platform native_platform = Platform::webview2;
#else
inline constexpr Platform native_platform = Platform::webkitgtk;
#endif

struct Origin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the page URL, kept for remote origins

  friend bool operator==(const Origin&, const Origin&) = default;
};

// Decides whether a page URL belongs to the application's own origin or to one of the custom
// schemes the shell has registered with the web view, in the forms of `platform` only:
// `S://localhost` on WebKitGTK, `http://S.localhost` (`https://` for https pages) on
// WebView2. Anything else, including URLs that do not parse, the other platform's form and
// hosts that merely begin with "S.localhost", is remote.
Origin classify_origin(std::string_view page_url,
                       std::span<const std::string_view> registered_schemes, Platform platform);

}  // namespace tessfold::acl
