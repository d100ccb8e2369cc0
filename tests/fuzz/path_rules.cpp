// The path rules a page's path commands go through, under both rule sets, for any text: the
// containment check never answers a path outside its folder, and folding is stable.
#include "shell/plugins/path_rules.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

using casement::PathRules;
namespace paths = casement::paths;

// Under POSIX rules a backslash is an ordinary character of a name, so it must not split parts
// there.
bool is_separator(PathRules rules, char c) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

// Spelled out for ASCII letters, so the answer depends neither on the locale nor on the sign of
// char.
bool drive_prefixed(std::string_view path) {
  return path.size() >= 2 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

// A trap instead of assert, so that the checks still hold in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Windows answers are written with "\" only.
void check_written(PathRules rules, std::string_view answer) {
  if (rules == PathRules::windows) check(answer.find('/') == std::string_view::npos);
}

// An empty answer is a refusal and passes; only a path that was handed out is held to the
// containment rule.
void check_inside(PathRules rules, std::string_view folder, std::string_view relative) {
  const auto joined = paths::join_inside(rules, folder, relative);
  if (!joined) return;
  std::string_view rest = *joined;
  // Trailing separators are dropped first, as the joined path need not repeat them: "/a/b//" is
  // compared as "/a/b". A folder of separators alone becomes empty, and then the whole answer is
  // examined.
  std::string_view trimmed = folder;
  while (!trimmed.empty() && is_separator(rules, trimmed.back())) trimmed.remove_suffix(1);
  check(rest.starts_with(trimmed));
  rest.remove_prefix(trimmed.size());
  // What follows the folder is separators and plain names: no "..", and under Windows rules no
  // part that trimming could turn into one.
  std::size_t start = 0;
  // For "/a/b" the parts start at 0, 1 and 3: "", "a" and "b". The last one sets start to 5, past
  // the size of 4, which ends the loop; "<=" also lets an empty rest through once.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rules, rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    check(part != "..");
    // Empty parts come from leading or doubled separators and would fail the search below, so they
    // are left out.
    if (rules == PathRules::windows && !part.empty()) {
      check(part.find_first_not_of(". ") != std::string_view::npos);
    }
    start = end + 1;
  }
}

void check_rules(PathRules rules, const std::string& path, const std::string& other,
                 const std::string& folder) {
  if (path.empty()) check(!paths::is_absolute(rules, path));
  if (auto normal = paths::normalize(rules, path)) {
    check_written(rules, *normal);
    // Folding an already folded path must change nothing.
    check(paths::normalize(rules, *normal) == normal);
    check(paths::is_absolute(rules, *normal) == paths::is_absolute(rules, path));
    // Folding must neither make nor lose a drive: "a/../C:x" may not come out as "C:x", which
    // would name another place.
    if (rules == PathRules::windows) check(drive_prefixed(*normal) == drive_prefixed(path));
  }
  if (auto joined = paths::join(rules, {path, other})) check_written(rules, *joined);
  const auto resolved = paths::resolve(rules, {path, other}, folder);
  check_written(rules, resolved);
  if (auto parent = paths::dirname(rules, path)) check_written(rules, *parent);
  if (auto name = paths::basename(rules, path, other)) {
    check(std::ranges::none_of(*name, [&](char c) { return is_separator(rules, c); }));
  }
  (void)paths::extname(rules, path);
  // The same arbitrary text now serves as the relative path, so absolute and climbing forms are
  // tried against the folder too.
  check_inside(rules, folder, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string folder = input.ConsumeRandomLengthString(64);
  const std::string other = input.ConsumeRandomLengthString(64);
  // Taken last, so the path gets whatever the two bounded strings leave and has no length limit of
  // its own.
  const std::string path = input.ConsumeRemainingBytesAsString();
  check_rules(PathRules::posix, path, other, folder);
  check_rules(PathRules::windows, path, other, folder);
  return 0;
}
