#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "shell/platform/dirs.hpp"

// Path text, worked on lexically under the rules the caller names: nothing here looks at the
// file system or asks which platform it runs on, so both rule sets are tested everywhere.
//
// POSIX: "/" is the only separator. A path is absolute when it starts with "/".
// Windows: "\" and "/" are both separators on input; answers are written with "\". The root
// of a path is one of: a drive with a separator ("C:\", absolute), a bare drive ("C:", relative
// to that drive's working folder), a separator alone ("\", the root of the working drive) or
// a UNC share ("\\server\share\"). A path is absolute when its root has a separator: "C:\a",
// "\a" and "\\server\share\a" are, "C:a" and "a" are not. ".." never climbs above a root.
//
// Under both rules runs of separators count as one, and an empty text is not a path: every
// function but is_absolute refuses it.
//  - normalize drops "." parts and folds "x/.." away; ".." above the root of an absolute path
//    is dropped, at the start of a relative path it is kept. A relative path that folds away
//    entirely is "." ("C:." for a bare drive). A trailing separator is kept ("a/b/" stays
//    "a/b/").
//  - join joins the non-empty parts and normalizes; it needs at least one non-empty part. Only
//    the first part gives the root: an absolute part in the middle does not restart the path
//    ("a", "/b" gives "a/b"), and parts never run together into a UNC share.
//  - resolve works from the last part back until a part is absolute, puts the working folder
//    in front when none is, and normalizes without a trailing separator. No parts: the
//    working folder. Empty parts are skipped. On Windows a part on another drive than the one
//    already found is skipped, and a bare drive whose working folder is not known stands for
//    that drive's root.
//  - dirname is everything before the last part, trailing separators ignored: "a/b/" gives
//    "a", "/a" gives "/", "a" gives ".", "C:a" gives "C:". A root has no parent: an error.
//  - basename is the last part, trailing separators ignored; with `ext`, a name that ends with
//    it (and is longer) loses it. A root has no last part: an error.
//  - extname is the text after the last "." of the last part, without the dot ("a.tar.gz"
//    gives "gz", "a." gives ""). A name with no ".", a name whose only "." is its first
//    character (".profile") and "." or "..": an error.
namespace casement::paths {

// The most parts join and resolve take in one call, far more than any real path is made of;
// the functions themselves run in time linear in their input, whatever its size.
inline constexpr std::size_t max_parts = 10000;

std::string_view separator(PathRules rules);
// What joins the paths of a list (a search path).
std::string_view delimiter(PathRules rules);

tl::expected<std::string, std::string> normalize(PathRules rules, std::string_view path);
tl::expected<std::string, std::string> join(PathRules rules, const std::vector<std::string>& parts);
std::string resolve(PathRules rules, const std::vector<std::string>& parts,
                    std::string_view working_dir);
tl::expected<std::string, std::string> dirname(PathRules rules, std::string_view path);
tl::expected<std::string, std::string> basename(PathRules rules, std::string_view path,
                                                std::optional<std::string_view> ext = {});
tl::expected<std::string, std::string> extname(PathRules rules, std::string_view path);
bool is_absolute(PathRules rules, std::string_view path);

// Why a relative path cannot be put under a folder.
enum class Escape {
  // It has a root of its own: "/etc", and on Windows also "C:\x", "C:x", "\x", "\\host\share".
  rooted,
  // Once its "." and ".." parts are folded it still starts with "..".
  climbs_out,
  // Windows only: a part made of dots and spaces alone other than "." and "..". Windows trims
  // trailing dots and spaces from the last part of a path, so such a part may end up naming
  // the folder above.
  trimmed_dots,
};

// `relative` under `folder`, with its "." and ".." parts folded and the rules' separator
// between the parts; `folder` without its trailing separators (down to its root). Refused when
// the result would not lie inside `folder`. An empty `relative` gives `folder`.
tl::expected<std::string, Escape> join_inside(PathRules rules, std::string_view folder,
                                              std::string_view relative);

}  // namespace casement::paths
