#pragma once

// The decisions behind the engine's own defaults (failed loads, popups, downloads), kept free
// of GTK so they are tested without a display.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "shell/core/shell_pages.hpp"

namespace casement::gtk {

using Clock = std::chrono::steady_clock;

// Refuses more than `limit` events within any window of `span`: a page that opens windows in a
// loop gets a few and then nothing until it calms down.
class RateLimit {
 public:
  RateLimit(std::size_t limit, std::chrono::milliseconds span) : m_limit(limit), m_span(span) {}

  // Whether an event at `now` is allowed; an allowed event counts against the limit.
  bool allow(Clock::time_point now);

 private:
  std::size_t m_limit;
  std::chrono::milliseconds m_span;
  std::deque<Clock::time_point> m_recent;
};

// A file name that is safe to create inside a folder from a name a server or page suggested:
// the last path component only, no control characters, not hidden, not empty, not too long.
std::string safe_file_name(std::string_view suggested);

// The name a file gets when `name` is taken for the `n`th time: "report (1).csv" for
// "report.csv" and n = 1; `name` itself for n = 0. Compound archive endings stay whole.
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace casement::gtk
