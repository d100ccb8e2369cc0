#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/large_buffers.hpp"

namespace casement::gtk {
namespace {

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

void run_loop_for(guint ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// What a burst of large calls frees is kept for the next call, and goes back to the system
// once no large buffer has been seen for a second: also what a worker thread allocated, as
// the decoding of a large request does.
TEST(LargeBuffers, FreedMemoryIsKeptThenHandedBackAfterAQuietSecond) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  keep_large_buffers();
  constexpr std::size_t block = std::size_t{4} << 20;
  const auto allocate = [](std::vector<char*>& blocks) {
    for (int i = 0; i < 8; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(block)));
      if (blocks.back() != nullptr) std::memset(blocks.back(), 1, block);
    }
  };
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "allocated on a worker thread" : "allocated on the main thread");
    std::vector<char*> blocks;
    if (on_worker) {
      std::thread worker([&] { allocate(blocks); });
      worker.join();
    } else {
      allocate(blocks);
    }
    for (char* data : blocks) ASSERT_NE(data, nullptr);
    const double held = resident_mib();
    for (char* data : blocks) std::free(data);
    note_buffer(block);
    EXPECT_GT(resident_mib(), held - 8) << "freed large blocks were not kept for reuse";
    run_loop_for(1600);
    EXPECT_LT(resident_mib(), held - 24) << "freed large blocks did not go back";
  }
}

}  // namespace
}  // namespace casement::gtk
