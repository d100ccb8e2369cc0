/*
 * Checks a URL, and the program named to open it if there is one, against the opener's scope
 * entries. The deny list is searched first, by URL alone, so a matching denied entry refuses the
 * URL whatever program is named. After that a single allow entry must fit both URL and program;
 * two entries that each fit one half do not add up.
 */
#include "acl/opener_scope.hpp"

#include <algorithm>

#include "acl/wildcard.hpp"

namespace tessfold::acl {
namespace {

bool url_fits(const nlohmann::json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  const auto pattern = entry.find("url");
  return pattern != entry.end() && pattern->is_string() &&
         wildcard_match(pattern->get_ref<const std::string&>(), url);
}

// A page may run a program only where an entry names exactly that program.
bool program_fits(const nlohmann::json& entry, std::optional<std::string_view> with_program) {
  // "with" is read only when "app" is absent. An entry naming "viewer" fits a request for
  // "viewer", but not one without a program.
  auto named = entry.find("app");
  if (named == entry.end()) named = entry.find("with");
  if (named == entry.end()) return !with_program;
  return with_program && named->is_string() &&
         named->get_ref<const std::string&>() == *with_program;
}

}  // namespace

tl::expected<void, std::string> check_open_url(const Scope& opener_scope, std::string_view url,
                                               std::optional<std::string_view> with_program) {
  const auto refused = [&] {
    std::string message = "Not allowed to open url " + std::string(url);
    if (with_program) message += " with " + std::string(*with_program);
    return tl::make_unexpected(std::move(message));
  };
  const auto& deny = opener_scope.deny;
  if (std::any_of(deny.begin(), deny.end(),
                  [&](const auto& entry) { return url_fits(entry, url); })) {
    return refused();
  }
  const auto& allow = opener_scope.allow;
  const bool allowed = std::any_of(allow.begin(), allow.end(), [&](const auto& entry) {
    return url_fits(entry, url) && program_fits(entry, with_program);
  });
  if (!allowed) return refused();
  return {};
}

}  // namespace tessfold::acl
