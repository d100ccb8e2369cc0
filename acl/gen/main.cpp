// acl-gen: expands the application's capability over the permission manifests and writes the
// manifests and the resolved command table as C++ constants.
//
//   acl-gen --out <file.cpp> --capability <capability.json> <manifest.json>...
//
// Any fault in the data stops the build: the message goes to standard error, the exit code is
// 1 and no output file is written.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acl/gen/emit.hpp"
#include "acl/gen/expand.hpp"
#include "acl/gen/load.hpp"

namespace {

namespace fs = std::filesystem;
using tessfold::acl::Manifests;
using tessfold::acl::gen::Capability;

struct Arguments {
  fs::path out;
  fs::path capability;
  std::vector<fs::path> manifests;
};

tl::expected<Arguments, std::string> parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--out" && has_value) {
      args.out = argv[++i];
    } else if (arg == "--capability" && has_value) {
      args.capability = argv[++i];
    } else if (arg.starts_with("--")) {
      return tl::make_unexpected("unknown or incomplete option " + std::string(arg));
    } else {
      args.manifests.emplace_back(arg);
    }
  }
  if (args.out.empty() || args.capability.empty() || args.manifests.empty()) {
    return tl::make_unexpected(std::string(
        "usage: acl-gen --out <file.cpp> --capability <capability.json> <manifest.json>..."));
  }
  return args;
}

struct Data {
  Manifests manifests;
  std::set<std::string> application_keys;
  Capability capability;
};

tl::expected<Data, std::string> load_data(const Arguments& args) {
  Data data;
  for (const fs::path& path : args.manifests) {
    auto loaded =
        tessfold::acl::gen::read_json_file(path).and_then(tessfold::acl::gen::load_manifest);
    if (!loaded) return tl::make_unexpected(path.string() + ": " + loaded.error());
    const std::string key = loaded->manifest.key;
    if (loaded->application) data.application_keys.insert(key);
    if (!data.manifests.emplace(key, std::move(loaded->manifest)).second) {
      return tl::make_unexpected(path.string() + ": manifest \"" + key + "\" is defined twice");
    }
  }
  auto capability = tessfold::acl::gen::read_json_file(args.capability)
                        .and_then(tessfold::acl::gen::load_capability);
  if (!capability) return tl::make_unexpected(args.capability.string() + ": " + capability.error());
  data.capability = std::move(*capability);
  return data;
}

// Writes beside the target and renames, so a failed run never leaves a half-written source that
// a later build would compile.
tl::expected<void, std::string> write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return tl::make_unexpected("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error)
    return tl::make_unexpected("cannot rename to " + path.string() + ": " + error.message());
  return {};
}

tl::expected<void, std::string> run(int argc, char** argv) {
  auto args = parse_arguments(argc, argv);
  if (!args) return tl::make_unexpected(args.error());
  auto data = load_data(*args);
  if (!data) return tl::make_unexpected(data.error());
  if (auto ok = tessfold::acl::gen::validate_sets(data->manifests); !ok) return ok;
  auto table =
      tessfold::acl::gen::expand(data->manifests, data->capability, data->application_keys);
  if (!table) return tl::make_unexpected(table.error());
  return write_file(args->out, tessfold::acl::gen::emit_source(data->manifests, *table));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ok = run(argc, argv); !ok) {
    static_cast<void>(std::fprintf(stderr, "acl-gen: error: %s\n", ok.error().c_str()));
    return 1;
  }
  return 0;
}
