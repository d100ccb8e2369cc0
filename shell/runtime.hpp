#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace casement {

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
};

}  // namespace casement
