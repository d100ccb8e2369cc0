#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace casement {

struct Services;

// A live native window, as the shared shell and its plugins see it. Implemented per backend.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void toggle_maximize() = 0;
};

// The running shell, as the shared code sees it. Implemented per backend.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Ends the event loop; the shell then cleans up and ends the process with this code.
  virtual void exit(int code) = 0;
  virtual WindowHandle* window(std::string_view label) = 0;
  virtual std::vector<WindowHandle*> windows() = 0;
  // The labels of every live web view.
  virtual std::vector<std::string> webview_labels() = 0;
  // Runs a script in the current document of a web view's main frame; nothing when the view
  // is gone. Native values reach the script only through the JSON encoder.
  virtual void evaluate_script(std::string_view webview_label, const std::string& script) = 0;
  // State the built-in plugins share.
  virtual Services& services() = 0;
};

}  // namespace casement
