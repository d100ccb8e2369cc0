#pragma once

#include <set>
#include <string>
#include <tl/expected.hpp>

#include "acl/gen/load.hpp"
#include "acl/model.hpp"

namespace tessfold::acl::gen {

// Checks that every member of every permission set, in every manifest, names a manifest and a
// permission or set that exist, and that no set includes itself.
tl::expected<void, std::string> validate_sets(const Manifests& manifests);

// Expands the capability into one entry per granted command. `application_keys` names the
// manifests of the application itself, whose commands are bare rather than "plugin:" names.
tl::expected<ResolvedTable, std::string> expand(const Manifests& manifests,
                                                const Capability& capability,
                                                const std::set<std::string>& application_keys);

}  // namespace tessfold::acl::gen
