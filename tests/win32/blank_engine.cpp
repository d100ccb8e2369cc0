// A stand-in web engine for the window cases: its web view shows nothing, so the window
// shell's own work (window, icon, geometry, loop, exit codes) can be seen under Wine, where
// no WebView2 runtime exists. It takes the place of the engine at link time.
#include "shell/win32/engine.hpp"

namespace casement::win32 {
namespace {

class BlankWebView final : public WebView {
 public:
  void set_bounds(const RECT&) override {}
  void evaluate_script(const std::string&) override {}
  void set_visible(bool) override {}
  void focus() override {}
  void parent_moved() override {}
  // No page: nothing to wait for.
  void after_scripts(std::function<void()> done) override { done(); }
};

}  // namespace

tl::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewRequest&) {
  return std::make_unique<BlankWebView>();
}

}  // namespace casement::win32
