#include "shell/gtk/engine_policy.hpp"

#include <algorithm>
#include <array>

namespace casement::gtk {
namespace {

// Long enough for any real name, short enough that " (123)" and a temporary ending still fit
// in the 255 bytes a Linux file system allows.
constexpr std::size_t max_name_bytes = 200;

constexpr std::array<std::string_view, 5> compound_endings = {".tar.gz", ".tar.bz2", ".tar.xz",
                                                              ".tar.zst", ".tar.lz"};

// Where the extension starts: a compound archive ending, else the last dot that is not the
// first character; the end of the name when it has none.
std::size_t extension_start(std::string_view name) {
  for (std::string_view ending : compound_endings) {
    if (name.size() > ending.size() && name.ends_with(ending)) return name.size() - ending.size();
  }
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && is_continuation(text[bytes])) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

bool RateLimit::allow(Clock::time_point now) {
  while (!m_recent.empty() && now - m_recent.front() >= m_span) m_recent.pop_front();
  if (m_recent.size() >= m_limit) return false;
  m_recent.push_back(now);
  return true;
}

std::string safe_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    name.push_back(c);
  }
  // No hidden files and no "." or "..": leading dots and surrounding spaces go.
  const std::size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  if (name.size() > max_name_bytes) {
    const std::string_view view(name);
    std::string_view extension = view.substr(extension_start(view));
    if (extension.size() > max_name_bytes / 2) extension = {};
    const std::string_view stem = cut(view, max_name_bytes - extension.size());
    name = std::string(stem) + std::string(extension);
  }
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t split = extension_start(name);
  return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(split));
}

}  // namespace casement::gtk
