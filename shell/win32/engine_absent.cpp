// The Windows program before its web engine exists: with a WebView2 runtime installed, a
// window still cannot show a page, and start-up says so rather than show an empty window.
#include "shell/win32/engine.hpp"

namespace casement::win32 {

tl::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewRequest& request) {
  return tl::make_unexpected("the WebView2 runtime " + request.runtime_version +
                             " is installed, but this build carries no WebView2 engine "
                             "(the web engine is not built yet)");
}

}  // namespace casement::win32
