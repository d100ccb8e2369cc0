// Prints the values the packages are made from as one JSON object: the identity and package
// description as the program builds them, and its packaging record. The packager reads only
// this, so every name and version in a package is the one the program itself reports.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/app_configuration.hpp"

namespace {

using tessfold::config::Configuration;

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json packaging_record(const Configuration& built) {
  const auto& config = built.config;
  const auto& bundle = config.bundle;
  return {
      {"product_name", optional_text(config.product_name)},
      {"version", optional_text(config.version)},
      {"identifier", config.identifier},
      {"package_name", std::string(built.package.crate_name)},
      {"authors", std::string(built.package.authors)},
      {"description", std::string(built.package.description)},
      {"bundle",
       {{"active", bundle.active},
        {"targets", bundle.targets ? nlohmann::json(*bundle.targets) : nlohmann::json(nullptr)},
        {"icon", bundle.icon},
        {"rpm_release", bundle.linux.rpm.release},
        {"windows_signing", bundle.windows.certificate_thumbprint.has_value() ||
                                bundle.windows.sign_command.has_value()}}},
  };
}

}  // namespace

// Usage: packaging-record <output.json>. The file appears only once it is complete.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: packaging-record <output.json>\n");
    return 2;
  }
  auto built = tessfold::config::build_configuration(tessfold::config::build_constants());
  if (!built) {
    std::fprintf(stderr, "packaging-record: the configuration does not build: %s\n",
                 built.error().c_str());
    return 1;
  }
  const std::filesystem::path output = argv[1];
  const std::filesystem::path part = output.string() + ".part";
  {
    std::ofstream file(part, std::ios::trunc);
    file << packaging_record(*built).dump(2) << '\n';
    if (!file.flush()) {
      std::fprintf(stderr, "packaging-record: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(part, output, error);
  if (error) {
    std::fprintf(stderr, "packaging-record: cannot write %s: %s\n", output.c_str(),
                 error.message().c_str());
    return 1;
  }
  return 0;
}
