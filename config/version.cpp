/*
 * Turns text such as "1.2.3-rc.1+5" into a Version and back. Parsing cuts the text from the right:
 * the build part goes first, then the pre-release part, and what remains has to be three numbers.
 * Each failure returns a message at once, so a half-filled Version does not reach the caller.
 * Printing joins the same parts again with their separators.
 */
#include "config/version.hpp"

#include <charconv>

namespace tessfold::config {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers of a pre-release or build part. Numeric pre-release identifiers
// must not carry leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  // A separator with nothing behind it is an error, so "1.2.3-" does not pass as a version without
  // a pre-release.
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches leading, doubled and trailing dots. For "a." the next start equals the text's size,
    // where substr is still valid and gives an empty part.
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    // "01" fails here, while "0" and "0a" pass.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

tl::expected<std::uint64_t, std::string> parse_number(std::string_view text, const char* what) {
  // With only digits let through, overflow is the one failure left for from_chars, which is what
  // the last message relies on.
  if (!is_digits(text)) return tl::make_unexpected(std::string("unexpected character in ") + what);
  if (text.size() > 1 && text[0] == '0') {
    return tl::make_unexpected(std::string("invalid leading zero in ") + what);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return tl::make_unexpected(std::string("value of ") + what + " exceeds u64::MAX");
  }
  return value;
}

}  // namespace

tl::expected<Version, std::string> Version::parse(std::string_view text) {
  if (text.empty()) return tl::make_unexpected(std::string("empty string, expected a semver version"));
  Version version;
  std::string_view core = text;
  // The '+' must be cut off before '-' is looked for, because build identifiers may contain
  // hyphens: "1.0.0+a-b" has no pre-release part.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) {
      return tl::make_unexpected(std::string("invalid build metadata"));
    }
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) {
      return tl::make_unexpected(std::string("invalid pre-release identifier"));
    }
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
    return tl::make_unexpected(std::string("expected major.minor.patch"));
  }
  auto major = parse_number(core.substr(0, first), "major version number");
  if (!major) return tl::make_unexpected(major.error());
  auto minor = parse_number(core.substr(first + 1, second - first - 1), "minor version number");
  if (!minor) return tl::make_unexpected(minor.error());
  auto patch = parse_number(core.substr(second + 1), "patch version number");
  if (!patch) return tl::make_unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string Version::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace tessfold::config
