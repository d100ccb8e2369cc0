#include "acl/authority.hpp"

#include <algorithm>
#include <cstdio>

#include "acl/wildcard.hpp"

namespace tessfold::acl {
namespace {

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label); });
}

bool context_matches(const ExecutionContext& context, const Origin& origin) {
  if (context.kind == ContextKind::local) return origin.kind == Origin::Kind::local;
  return origin.kind == Origin::Kind::remote && wildcard_match(context.url_pattern, origin.url);
}

// The web-view patterns name the calling web view, or the window patterns its window.
bool entry_matches(const ResolvedEntry& entry, std::string_view window_label,
                   std::string_view webview_label, const Origin& origin) {
  return context_matches(entry.context, origin) &&
         (any_pattern_matches(entry.webviews, webview_label) ||
          any_pattern_matches(entry.windows, window_label));
}

// The command may come from a page that does not hold the key; it is written as a JSON string
// so that it cannot break the line or forge another one.
std::string key_mismatch_line(std::string_view command) {
  constexpr std::size_t longest_command = 200;
  const std::string shown(command.substr(0, longest_command));
  return "Casement: the invocation key of a call to " +
         nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         " did not match; the call was dropped without a reply";
}

}  // namespace

DiagnosticSink stderr_sink() {
  return [](std::string_view line) {
    const std::string text = std::string(line) + "\n";
    // Nothing useful can be done when standard error is gone.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
    // The Windows C runtime buffers a standard error that is a file or a pipe: a line must be
    // out before whatever happens next.
    static_cast<void>(std::fflush(stderr));
  };
}

bool keys_match(std::string_view offered, std::string_view expected) {
  if (expected.empty()) return false;
  // Volatile keeps the compiler from turning the accumulation into an early exit.
  volatile unsigned char difference = offered.size() != expected.size() ? 1 : 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Past the end of a shorter offer the loop goes on with zero bytes, so its length alone
    // sets the number of steps.
    const auto mine = static_cast<unsigned char>(expected[i]);
    const auto theirs = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
    difference = difference | static_cast<unsigned char>(mine ^ theirs);
  }
  return difference == 0;
}

CommandName parse_command_name(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return {Dispatch::Kind::app, {}, name};
  const std::string_view rest = name.substr(prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {Dispatch::Kind::plugin, rest, {}};
  const std::string_view after = rest.substr(bar + 1);
  return {Dispatch::Kind::plugin, rest.substr(0, bar), after.substr(0, after.find('|'))};
}

Authority::Authority(Manifests manifests, ResolvedTable table, DiagnosticSink sink)
    : m_manifests(std::move(manifests)),
      m_table(std::move(table)),
      m_sink(sink ? std::move(sink) : stderr_sink()) {}

// The lock is not moved: an authority is moved only before any call reaches it.
Authority::Authority(Authority&& other) noexcept
    : m_manifests(std::move(other.m_manifests)),
      m_table(std::move(other.m_table)),
      m_sink(std::move(other.m_sink)) {}

Authority& Authority::operator=(Authority&& other) noexcept {
  m_manifests = std::move(other.m_manifests);
  m_table = std::move(other.m_table);
  m_sink = std::move(other.m_sink);
  return *this;
}

Decision Authority::check(const CallAccess& call, std::string_view expected_key,
                          std::span<const std::string_view> registered_schemes,
                          Platform platform) const {
  if (!keys_match(call.invoke_key, expected_key)) {
    m_sink(key_mismatch_line(call.command));
    return Drop{};
  }
  const Origin origin = classify_origin(call.page_url, registered_schemes, platform);
  std::vector<ResolvedEntry> entries =
      resolve(call.command, call.window_label, call.webview_label, origin);
  const CommandName name = parse_command_name(call.command);
  const bool needs_grant = (name.kind == Dispatch::Kind::plugin || m_table.has_app_manifest) &&
                           call.command != channel_fetch_command;
  if (needs_grant && entries.empty()) {
    return Refuse{"Command " + std::string(call.command) + " not allowed by ACL"};
  }
  return Dispatch{name.kind, std::string(name.plugin), std::string(name.command),
                  std::move(entries)};
}

std::vector<ResolvedEntry> Authority::resolve(std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label,
                                              const Origin& origin) const {
  const auto matches = [&](const ResolvedEntry& entry) {
    return entry_matches(entry, window_label, webview_label, origin);
  };
  std::vector<ResolvedEntry> granted;
  const std::lock_guard lock(m_lock);
  if (const auto denied = m_table.denied.find(command); denied != m_table.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(), matches)) return granted;
  }
  if (const auto allowed = m_table.allowed.find(command); allowed != m_table.allowed.end()) {
    std::copy_if(allowed->second.begin(), allowed->second.end(), std::back_inserter(granted),
                 matches);
  }
  return granted;
}

const Scope* Authority::global_scope(std::string_view plugin) const {
  const auto found = m_table.global_scopes.find(plugin);
  return found == m_table.global_scopes.end() ? nullptr : &found->second;
}

}  // namespace tessfold::acl
