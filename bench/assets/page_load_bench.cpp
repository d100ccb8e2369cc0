// Loading the whole starter page from the local origin (answered from the compressed table)
// against loading the same three files from file://, side by side in one window.
// The file:// copy points its two references at relative paths, the only change.
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dist/embedded_assets.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::bench {
namespace {

using e2e::Done;
using e2e::Session;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 60;

// An unknown key yields an empty string, the same result as an empty asset.
std::string decoded(std::string_view key) {
  const auto bytes = assets::EmbeddedAssets().get(key);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Writes the starter page's files into a fresh folder and returns the document's file URL.
std::string write_file_copy() {
  char* root = g_dir_make_tmp("tessfold-page-XXXXXX", nullptr);
  const std::string folder(root);
  g_free(root);
  g_mkdir_with_parents((folder + "/assets").c_str(), 0700);
  std::string document = decoded("/index.html");
  // These names serve as asset keys, as paths below the folder and as the text searched for in the
  // document, so they must match the embedded page exactly.
  for (const std::string& name : {std::string("/assets/index-C-4d6iVF.js"), std::string("/assets/index-B-JtoQk5.css")}) {
    std::ofstream(folder + name, std::ios::binary) << decoded(name);
    const auto at = document.find("\"" + name + "\"");
    if (at != std::string::npos) document.replace(at + 1, 1, "./");
  }
  std::ofstream(folder + "/index.html", std::ios::binary) << document;
  return "file://" + folder + "/index.html";
}

// Sorts its own copy, leaving the samples in measured order. For an even count it takes the upper
// middle value: with 60 samples, index 30, the 31st smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Samples {
  std::vector<double> local;
  std::vector<double> file;
};

// Runs `left` rounds by calling itself from the load callback, then calls `done`. Each round loads
// the local page and then the file copy, so slow drift in the machine affects both series alike.
// The callbacks copy everything except the session, which they hold by reference, so it must
// outlive the last round.
void load_round(Session& session, std::shared_ptr<Samples> samples, std::string file_url, int left,
                Done done) {
  if (left == 0) return done();
  const auto start = Clock::now();
  e2e::navigate(session, "casement://localhost/", [=, &session] {
    samples->local.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // The second clock starts after the first sample is stored, keeping that work out of the file
    // timing.
    const auto file_start = Clock::now();
    e2e::navigate(session, file_url, [=, &session] {
      samples->file.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - file_start).count());
      load_round(session, samples, file_url, left - 1, done);
    });
  });
}

}  // namespace
}  // namespace tessfold::bench

int main() {
  using namespace tessfold;
  // Static storage lets the steps below use these objects without capturing them.
  static e2e::LoopbackServer server;
  server.route("/blank", "text/html", "<!doctype html><title>blank</title>");
  static const std::string file_url = bench::write_file_copy();
  static auto samples = std::make_shared<bench::Samples>();
  // The last step takes medians of what the second one collected, so their order matters. The
  // warm-up round gets its own Samples, which keeps its times out of the result.
  e2e::run_case(server, "/blank",
                {[](e2e::Session& session, e2e::Done done) {
                   // One unmeasured round warms both paths.
                   bench::load_round(session, std::make_shared<bench::Samples>(), file_url, 1, done);
                 },
                 [](e2e::Session& session, e2e::Done done) {
                   bench::load_round(session, samples, file_url, bench::rounds, done);
                 },
                 [](e2e::Session&, e2e::Done done) {
                   const double local = bench::median(samples->local);
                   const double file = bench::median(samples->file);
                   std::printf("starter page, navigation to load-finished, median of %d each\n",
                               bench::rounds);
                   // A ratio above 1 means the local origin was slower: 1200 us against 1000 us
                   // prints 1.200.
                   std::printf("  local origin  %9.1f us\n  file://       %9.1f us\n  ratio local / file: %.3f\n",
                               local, file, local / file);
                   std::fflush(stdout);
                   done();
                 }});
}
