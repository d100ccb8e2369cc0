#pragma once

#include <string_view>

namespace casement {

// The exit code of every fatal failure.
inline constexpr int fatal_exit_code = 101;

// Writes a report carrying the message to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message) noexcept;

// A fatal failure on a thread other than the main one: the report names the thread, the way
// a panicking thread reports itself, and the process is not ended here; the caller unwinds
// to its thread's end so the waiting thread can report in turn.
void report_thread_panic(std::string_view thread_name, std::string_view message) noexcept;

}  // namespace casement
