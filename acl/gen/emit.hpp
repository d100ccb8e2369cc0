#pragma once

#include <string>

#include "acl/model.hpp"

namespace tessfold::acl::gen {

// C++ source that defines the functions of acl/generated_data.hpp for these manifests and this
// table. Every entry of the table must come from the application's own origin.
std::string emit_source(const Manifests& manifests, const ResolvedTable& table);

}  // namespace tessfold::acl::gen
