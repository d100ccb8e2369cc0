#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/model.hpp"
#include "acl/origin.hpp"

namespace tessfold::acl {

// The command by which a page fetches a large channel payload. It needs no grant: the channel
// itself was handed out by a command that did.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// One call as the check sees it. The page URL is the one the engine attached to the request.
struct CallAccess {
  std::string_view command;
  std::string_view page_url;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view invoke_key;
};

// The call carried a wrong invocation key: one diagnostic line has been written and the page
// gets no reply at all.
struct Drop {
  friend bool operator==(const Drop&, const Drop&) = default;
};

// The call is refused with this message, sent to the page as a JSON string.
struct Refuse {
  std::string message;

  friend bool operator==(const Refuse&, const Refuse&) = default;
};

// The call passed the check. The shell hands it to the plugin (or to the application's command
// table) together with the entries that granted it.
struct Dispatch {
  enum class Kind { plugin, app };
  Kind kind;
  std::string plugin;   // empty for application commands
  std::string command;  // the part after "|" for plugin commands, the whole name otherwise
  std::vector<ResolvedEntry> entries;

  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

using Decision = std::variant<Drop, Refuse, Dispatch>;

// Receives one diagnostic line, without its line break.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Writes each line to standard error.
DiagnosticSink stderr_sink();

// A command name split as the shell dispatches it: "plugin:window|title" is command "title" of
// plugin "window"; anything without the "plugin:" prefix is an application command.
struct CommandName {
  Dispatch::Kind kind;
  std::string_view plugin;
  std::string_view command;
};
CommandName parse_command_name(std::string_view name);

// Holds the permission manifests and the resolved command table for the life of the program and
// checks every command call against them. Nothing in it changes after construction; the one lock
// only guards the collection of a call's entries.
class Authority {
 public:
  Authority(Manifests manifests, ResolvedTable table, DiagnosticSink sink = stderr_sink());
  ~Authority() = default;
  Authority(Authority&& other) noexcept;
  Authority& operator=(Authority&& other) noexcept;
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // Checks one call: invocation key, origin, resolution, name, grant. The shell
  // passes the custom schemes it has registered with the web view and the platform whose
  // address forms count as local.
  Decision check(const CallAccess& call, std::string_view expected_key,
                 std::span<const std::string_view> registered_schemes, Platform platform) const;

  // The entries that grant `command` to this window, web view and origin; empty when the command
  // is absent, denied or granted to none of them.
  std::vector<ResolvedEntry> resolve(std::string_view command, std::string_view window_label,
                                     std::string_view webview_label, const Origin& origin) const;

  const Manifests& manifests() const { return m_manifests; }
  const ResolvedTable& table() const { return m_table; }
  // The scope values that a plugin's granted permissions contribute, or null.
  const Scope* global_scope(std::string_view plugin) const;

 private:
  Manifests m_manifests;
  ResolvedTable m_table;
  DiagnosticSink m_sink;
  mutable std::mutex m_lock;
};

// Compares two keys in time that depends only on the expected key's length, never on where the
// first differing byte is. An empty expected key matches nothing.
bool keys_match(std::string_view offered, std::string_view expected);

}  // namespace tessfold::acl
