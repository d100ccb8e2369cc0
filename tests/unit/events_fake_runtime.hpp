#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform/runtime.hpp"
#include "shell/core/services.hpp"

namespace casement::testing {

// A runtime without windows that records the scripts it is asked to run.
class FakeRuntime final : public Runtime {
 public:
  struct Evaluation {
    std::string webview;
    std::string script;
    bool operator==(const Evaluation&) const = default;
  };

  void exit(int) override {}
  WindowHandle* window(std::string_view) override { return nullptr; }
  std::vector<WindowHandle*> windows() override { return {}; }
  std::vector<std::string> webview_labels() override { return {}; }
  void evaluate_script(std::string_view webview, const std::string& script) override {
    evaluations.push_back({std::string(webview), script});
    if (on_evaluate) on_evaluate();
  }
  Services& services() override { return m_services; }

  std::vector<Evaluation> evaluations;
  std::function<void()> on_evaluate;

 private:
  Services m_services;
};

}  // namespace casement::testing
