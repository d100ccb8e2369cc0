#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/security_settings.hpp"
#include "shell/bridge/assets.hpp"

namespace casement {

struct ResponseHeader {
  std::string name;
  std::string value;

  friend bool operator==(const ResponseHeader&, const ResponseHeader&) = default;
};

// One answer of the local origin, ready to hand to the web engine.
struct LocalOriginResponse {
  std::uint16_t status = 200;
  std::vector<ResponseHeader> headers;  // in the order they are sent
  std::vector<std::uint8_t> body;
  std::string asset_key;  // the key the body was read from; empty when nothing was found
};

// Receives the debug-level records of the local origin (one per fall-back step). The program
// installs no sink, so by default nothing is recorded and no record text is even built.
using DebugLogSink = std::function<void(std::string_view record)>;

// Answers one request on the local origin from the asset table. Never fails: a request that
// names nothing gets the starter document, and a table without "/index.html" gets a 500 text.
//   request_url   as the engine gives it: "casement://localhost/<path>?query#fragment" on
//                 WebKitGTK, "http://casement.localhost/<path>..." on WebView2. Scheme and host
//                 only mark where the path starts; the engine routes nothing else here.
//   allow_origin  the Access-Control-Allow-Origin value: the origin of the window's start page.
//   security      its extra response headers are sent first, when configured.
LocalOriginResponse serve_local_origin(const Assets& assets, std::string_view request_url,
                                       std::string_view allow_origin,
                                       const tessfold::config::SecuritySettings& security,
                                       const DebugLogSink& debug_log = {});

// The request path of a local-origin URL: query and fragment cut, one trailing "/" dropped,
// percent-decoded with invalid UTF-8 turned into U+FFFD; "index.html" when nothing is left,
// otherwise without its one leading "/".
std::string request_path_of(std::string_view request_url);

// The asset key a request path names: "/" followed by its segments (split at "/" and "\",
// empty and "." segments dropped) joined with "/". ".." is kept as it is: the table has no
// such key, so it never reaches another file.
std::string asset_key_of(std::string_view request_path);

// The Content-Type of a body served for a request path: what the body's leading bytes say
// (unless the path ends in ".svg" or they only say "text/plain"), else the path's extension.
std::string_view content_type_for(std::span<const std::uint8_t> body,
                                  std::string_view request_path);

}  // namespace casement
