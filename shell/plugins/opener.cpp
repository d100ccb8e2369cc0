/*
 * Answers a page's requests to open a URL, open a path or reveal files, and can supply the script
 * that handles link clicks. Each command decodes its arguments first and rejects the call at the
 * first bad one, so nothing on the desktop is touched by a malformed call. URLs then pass the
 * scope check before the default handler starts, paths to open are turned down, and files to
 * reveal are deduplicated and counted before the file manager is asked. The plugin's only state is
 * the link-click setting, fixed at construction.
 */
#include "shell/plugins/opener.hpp"

#include <string_view>
#include <unordered_set>

#include "acl/opener_scope.hpp"
#include "shell/bridge/args.hpp"
#include "shell/platform/desktop.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement {
namespace {

// The paths in their first order, each once.
std::vector<std::string> distinct(const std::vector<std::string>& paths) {
  // The set holds views into `paths`, which outlives it, so a string is copied only when it is
  // kept. Comparison is by exact text: "/a", "/b", "/a" gives "/a", "/b", while "/a" and "/a/"
  // stay two entries.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const auto& path : paths) {
    if (seen.insert(path).second) out.push_back(path);
  }
  return out;
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(LinkClickHandling link_clicks) : m_link_clicks(link_clicks) {}

  std::string_view name() const override { return "opener"; }

  // Frames have no bridge of their own, so the link-click handler runs in the main frame.
  std::optional<PageScript> page_script() const override {
    if (m_link_clicks == LinkClickHandling::off) return std::nullopt;
    return PageScript{link_click_script(), true};
  }

  // False means the command is not one of this plugin's and the call is left unanswered; a
  // rejected call still returns true.
  bool handle(const CommandCall& call) override {
    if (call.command == "open_url") {
      open_url(call);
    } else if (call.command == "open_path") {
      open_path(call);
    } else if (call.command == "reveal_item_in_dir") {
      reveal_item_in_dir(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  static void open_url(const CommandCall& call) {
    auto url = arg_string(call.payload, "open_url", "url");
    if (!url) return call.reject(url.error());
    auto with = arg_optional_string(call.payload, "open_url", "with");
    if (!with) return call.reject(with.error());
    // Stands in when the call carries no global scope, so the check below runs on every call. It
    // is static because `scope` is a reference and needs an object that outlasts the expression.
    static const tessfold::acl::Scope empty_scope;
    const auto& scope = call.global_scope != nullptr ? *call.global_scope : empty_scope;
    // A view into `with`, which therefore has to live until the check is done.
    std::optional<std::string_view> program;
    if (*with) program = **with;
    if (auto allowed = tessfold::acl::check_open_url(scope, *url, program); !allowed) {
      return call.reject(allowed.error());
    }
    // A page never chooses the program: the scope lets none through, so only the default
    // handler is ever started.
    if (auto opened = open_with_default_handler(*url); !opened) return call.reject(opened.error());
    call.resolve(nullptr);
  }

  // No path scope is configured, so every path is refused.
  static void open_path(const CommandCall& call) {
    // Both arguments are still decoded, so a malformed call gets its argument error and not the
    // refusal text.
    auto path = arg_path(call.payload, "open_path", "path");
    if (!path) return call.reject(path.error());
    auto with = arg_optional_string(call.payload, "open_path", "with");
    if (!with) return call.reject(with.error());
    std::string message = "Not allowed to open path " + *path;
    if (*with) message += " with " + **with;
    call.reject(message);
  }

  static void reveal_item_in_dir(const CommandCall& call) {
    auto list = arg_path_list(call.payload, "reveal_item_in_dir", "paths");
    if (!list) return call.reject(list.error());
    const auto paths = distinct(*list);
    // The bound applies after deduplication: 150 entries naming 60 different paths pass, 101
    // different paths are refused.
    if (paths.size() > max_revealed_paths) {
      return call.reject(invalid_args("reveal_item_in_dir", "paths",
                                      too_many_paths(paths.size(), max_revealed_paths) +
                                          ", once repeated paths are collapsed"));
    }
    // The callback keeps its own copy of the responder and not a reference to `call`, so it can
    // answer after this function has returned.
    reveal_in_file_manager(paths, [respond = call.respond](tl::expected<void, std::string> revealed) {
      respond(revealed ? ok_json(nullptr) : error_text(revealed.error()));
    });
  }

  LinkClickHandling m_link_clicks;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(LinkClickHandling link_clicks) {
  return std::make_unique<OpenerPlugin>(link_clicks);
}

}  // namespace casement
