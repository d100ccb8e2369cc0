#pragma once

// A runtime with no windows, for calling handlers without a display.

#include "shell/platform/runtime.hpp"
#include "shell/core/services.hpp"

namespace casement::testing {

class NoWindowsRuntime final : public Runtime {
 public:
  void exit(int) override {}
  WindowHandle* window(std::string_view) override { return nullptr; }
  std::vector<WindowHandle*> windows() override { return {}; }
  std::vector<std::string> webview_labels() override { return {}; }
  void evaluate_script(std::string_view, const std::string&) override {}
  Services& services() override { return m_services; }

 private:
  Services m_services;
};

}  // namespace casement::testing
