/*
 * Gathers plugins and a command handler through chainable setters; the default handler returns
 * false, so without a replacement every bare command counts as unknown.
 */
#include "shell/core/builder.hpp"

#include "shell/bridge/invoke_key.hpp"

namespace casement {

Builder::Builder()
    : m_invoke_key(generate_invoke_key()), m_handler([](const CommandCall&) { return false; }) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_handler = std::move(handler);
  return *this;
}

}  // namespace casement
