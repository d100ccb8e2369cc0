#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"

namespace casement {

// Collects what the application brings before the shell starts: its plugins and its handler
// for bare commands. Creating one draws the per-process invocation key.
class Builder {
 public:
  Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);

  const std::string& invoke_key() const { return m_invoke_key; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }
  std::vector<std::unique_ptr<Plugin>> take_plugins() { return std::move(m_plugins); }
  const CommandHandler& handler() const { return m_handler; }

 private:
  std::string m_invoke_key;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandHandler m_handler;
};

}  // namespace casement
