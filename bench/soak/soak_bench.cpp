// Soak: 100,000 mixed calls from the local page (granted, refused, malformed, byte payloads,
// concurrent bursts, and raw malformed messages on the channel), in one real window. Prints
// how many promises settled, whether any settled twice or not at all, and the UI process's
// resident memory growth from the 10,000th call to the last. Measures; asserts nothing but
// that the run completed.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/e2e/harness.hpp"

namespace tessfold::e2e {
namespace {

constexpr int total_calls = 100000;
constexpr int warm_up_calls = 10000;

// Resident set size of this (the UI) process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Makes `count` calls in rounds of 100: each round is a concurrent burst of ten kinds of
// call, ten each. Every promise settles through a wrapper that counts its settlements.
constexpr const char* soak_body = R"(
  const b = window.__CASEMENT_BRIDGE__;
  const channel = window.webkit.messageHandlers.casement;
  const kinds = [
    () => b.invoke('greet', {name: 'soak'}),
    () => b.invoke('plugin:app|version'),
    () => b.invoke('plugin:path|join', {paths: ['a', 'b', 'c']}),
    () => b.invoke('plugin:window|title'),
    () => b.invoke('plugin:dialog|open'),
    () => b.invoke('plugin:opener|open_path', {path: '/tmp'}),
    () => b.invoke('greet', {name: 7}),
    () => b.invoke('greet', new Uint8Array([1, 2, 3, 4])),
    () => b.invoke('nosuch', {x: [1, 2, 3]}),
    () => channel.postMessage('{"cmd": "greet", "callback": -1}'),
  ];
  let settled = 0, twice = 0;
  const track = (promise) => {
    let count = 0;
    const once = () => { if (++count === 1) settled++; else twice++; };
    return promise.then(once, once);
  };
  for (let done = 0; done < count; done += 100) {
    const burst = [];
    for (let i = 0; i < 100; i++) burst.push(track(kinds[i % kinds.length]()));
    await Promise.all(burst);
  }
  return {settled, twice, pending: b.callbacks.size};)";

Step soak(int count, long* rss_after) {
  return [count, rss_after](Session& session, Done done) {
    eval(session.view, "const count = " + std::to_string(count) + ";" + soak_body,
         [count, rss_after, done](nlohmann::json result, std::string error) {
           check(error.empty(), "script error " + error);
           *rss_after = resident_kib();
           std::printf("%d calls: %s, UI process resident %ld KiB\n", count, result.dump().c_str(),
                       *rss_after);
           check(result.value("settled", -1) == count, "not every promise settled");
           check(result.value("twice", -1) == 0, "a promise settled twice");
           check(result.value("pending", -1) == 0, "callbacks left behind");
           done();
         });
  };
}

long rss_warm = 0;
long rss_end = 0;

}  // namespace
}  // namespace tessfold::e2e

int main() {
  using namespace tessfold::e2e;
  run_case(plain_dashboard(), "/dashboard",
           {open_local_page(), soak(warm_up_calls, &rss_warm), soak(total_calls - warm_up_calls, &rss_end),
            [](Session&, Done done) {
              std::printf("memory growth from call %d to call %d: %ld KiB (%.2f MiB)\n", warm_up_calls,
                          total_calls, rss_end - rss_warm, (rss_end - rss_warm) / 1024.0);
              std::fflush(stdout);
              done();
            }});
}
