#include "shell/gtk/large_buffers.hpp"

#include <glib.h>
#include <malloc.h>

namespace casement::gtk {
namespace {

constexpr int mmap_threshold = 32 << 20;
constexpr int trim_threshold = 64 << 20;
constexpr gint64 quiet_us = G_USEC_PER_SEC;

struct HandBack {
  guint timer = 0;
  gint64 last_large = 0;
};

HandBack& hand_back() {
  static HandBack state;
  return state;
}

gboolean on_quiet(gpointer) noexcept {
  HandBack& state = hand_back();
  const gint64 quiet_for = g_get_monotonic_time() - state.last_large;
  if (quiet_for < quiet_us) {
    // Another large buffer came meanwhile: wait out its second, then look again.
    state.timer =
        g_timeout_add(static_cast<guint>((quiet_us - quiet_for) / 1000) + 1, on_quiet, nullptr);
    return G_SOURCE_REMOVE;
  }
  state.timer = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void keep_large_buffers() {
  // Setting either value stops glibc from moving them on its own.
  mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
  // Only the main heap's top can be handed back on request (malloc_trim).
  mallopt(M_ARENA_MAX, 1);
}

void note_buffer(std::size_t bytes) {
  if (bytes < large_buffer_size) return;
  HandBack& state = hand_back();
  state.last_large = g_get_monotonic_time();
  if (state.timer == 0) {
    state.timer = g_timeout_add(static_cast<guint>(quiet_us / 1000), on_quiet, nullptr);
  }
}

}  // namespace casement::gtk
