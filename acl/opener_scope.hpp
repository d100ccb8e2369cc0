#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "acl/model.hpp"

namespace tessfold::acl {

// Decides whether the opener may open `url`, optionally with a named program, under the
// opener's global scope. A scope entry is an object with a "url" pattern ("*" for any run of
// characters) and, to let a page choose the program, an "app" (or "with") member naming it. An
// entry without one allows only the system's default handler. Denied entries win.
//
// Refusal: "Not allowed to open url {url}" plus " with {program}" when a program was named.
tl::expected<void, std::string> check_open_url(const Scope& opener_scope, std::string_view url,
                                               std::optional<std::string_view> with_program);

}  // namespace tessfold::acl
