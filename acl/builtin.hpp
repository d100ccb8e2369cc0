#pragma once

#include "acl/authority.hpp"
#include "acl/model.hpp"

namespace tessfold::acl {

// The program's own permission manifests and resolved command table, built from the constants
// that acl-gen wrote from the data in this folder.
Manifests builtin_manifests();
ResolvedTable builtin_table();

// The authority the shell keeps for the run.
Authority make_authority(DiagnosticSink sink = stderr_sink());

}  // namespace tessfold::acl
