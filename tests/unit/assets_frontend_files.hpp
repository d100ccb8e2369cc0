#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The front-end files as they are in the source tree, to compare the packed table against.
inline std::vector<std::uint8_t> read_frontend_file(std::string_view relative_path) {
  const auto path = std::filesystem::path(TESSFOLD_FRONTEND_DIR) / relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
