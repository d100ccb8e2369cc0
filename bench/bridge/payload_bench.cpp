// Large payloads through the command bridge, against the bare engine carrying the same bytes,
// in one real window:
//  - custom scheme: invoke('greet', {name}) against a bare fetch POST of the same JSON to a
//    scheme registered here that sends the body straight back;
//  - message channel (forced by a page policy that blocks the scheme): invoke('greet', {name})
//    against a bare message handler that sends the message text straight back.
// Both floors read the reply as JSON in the page, as the transport does, so the page-side JSON
// work is on both sides. For each name size (1 KiB, 64 KiB, 1 MiB, 8 MiB and a 1 MiB name of
// non-ASCII letters) a sample is a batch of calls one after another: its wall time per call in
// the page, the UI process's main-thread CPU time per call, and how far the UI process's peak
// memory rose above where the batch began. Then, for each path, the wait of a small call made
// while an 8 MiB call is in flight. Subject and floor samples alternate, which goes first
// alternates between rounds, and each ratio is taken between neighbouring samples. Last, the
// UI process's memory two seconds after the last sample, against before the first.
// Run with: tools/with-display <bench_payload> [rounds] [one size's label, to profile it]
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/echo_message.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::bench {
namespace {

using e2e::Done;
using e2e::Session;

constexpr const char* echo_scheme = "benchpayload";
constexpr const char* echo_handler = "benchpayload";

struct Size {
  const char* label;
  // A page expression for the name.
  const char* name;
  int calls;
};

// 1 MiB of non-ASCII letters: two, three and four bytes each in UTF-8, nine bytes a turn.
std::vector<Size> sizes = {
    {"1 KiB", "'n'.repeat(1024)", 200},
    {"64 KiB", "'n'.repeat(64 << 10)", 40},
    {"1 MiB", "'n'.repeat(1 << 20)", 8},
    {"8 MiB", "'n'.repeat(8 << 20)", 2},
    {"1 MiB non-ASCII", "'\\u00e9\\u65e5\\u{1F600}'.repeat((1 << 20) / 9)", 8},
};

// Sends every message's text back: read as UTF-8 text and made a string again, as any native
// handler that looks at a message and answers with text must.
gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) noexcept {
  char* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  g_free(text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void install_floors(Session& session, Done done) {
  WebKitWebContext* context = webkit_web_view_get_context(session.view);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, echo_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, echo_scheme);
  webkit_web_context_register_uri_scheme(context, echo_scheme, on_echo_request, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(session.view);
  g_signal_connect(content, "script-message-with-reply-received::benchpayload",
                   G_CALLBACK(on_echo_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, echo_handler,
                                                                         nullptr);
  done();
}

// Page expressions of one call with the name `n`, each reading its reply.
std::string subject_call() {
  return "b.invoke('greet', {name: n})";
}
std::string floor_call(bool channel) {
  if (channel) {
    return "window.webkit.messageHandlers.benchpayload.postMessage(JSON.stringify({cmd: 'greet', "
           "payload: {name: n}})).then(r => JSON.parse(r))";
  }
  return "fetch('benchpayload://localhost/greet', {method: 'POST', headers: {'Content-Type': "
         "'application/json'}, body: JSON.stringify({name: n})}).then(r => r.json())";
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB.
double status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Starts the peak over again from the memory in use now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
};

// Samples by path, size and side.
std::map<std::string, std::vector<Sample>> samples;
std::map<std::string, std::vector<double>> waits;

std::string key(bool channel, const Size& size, bool subject) {
  return std::string(channel ? "channel" : "scheme") + "|" + size.label + "|" +
         (subject ? "subject" : "floor");
}

e2e::Step sample(bool channel, const Size& size, bool subject) {
  return [channel, size, subject](Session& session, Done done) {
    const std::string call = subject ? subject_call() : floor_call(channel);
    const std::string body =
        "const b = window.__CASEMENT_BRIDGE__;\nconst n = " + std::string(size.name) +
        ";\nconst call = () => " + call +
        ";\nconst start = performance.now();\nlet last;\n"
        "for (let i = 0; i < " +
        std::to_string(size.calls) +
        "; i++) last = await call();\n"
        "const wall = performance.now() - start;\n"
        "const got = typeof last === 'string' ? last : last.name ?? last.payload.name;\n"
        "if (!got.includes(n)) throw new Error('reply lost the name');\n"
        "return wall;";
    reset_peak();
    const double base_kib = status_kib("VmRSS");
    const double cpu_before = thread_cpu_ms();
    e2e::eval(session.view, body, [=](nlohmann::json result, std::string error) {
      const double cpu = thread_cpu_ms() - cpu_before;
      const double peak_kib = status_kib("VmHWM");
      e2e::check(error.empty(), key(channel, size, subject) + ": script error " + error);
      if (error.empty()) {
        samples[key(channel, size, subject)].push_back(
            {result.get<double>() / size.calls, cpu / size.calls, (peak_kib - base_kib) / 1024});
      }
      done();
    });
  };
}

// A 1 KiB call made right after an 8 MiB one was sent: how long it takes to come back.
e2e::Step small_wait(bool channel, bool subject) {
  return [channel, subject](Session& session, Done done) {
    const std::string call = subject ? subject_call() : floor_call(channel);
    const std::string body =
        "const b = window.__CASEMENT_BRIDGE__;\n"
        "const call = (n) => " +
        call +
        ";\n"
        "const big = call('n'.repeat(8 << 20));\n"
        "const start = performance.now();\n"
        "await call('s'.repeat(1024));\n"
        "const wait = performance.now() - start;\n"
        "await big;\nreturn wait;";
    e2e::eval(session.view, body, [=](nlohmann::json result, std::string error) {
      const std::string name =
          std::string(channel ? "channel" : "scheme") + "|" + (subject ? "subject" : "floor");
      e2e::check(error.empty(), name + " small wait: script error " + error);
      if (error.empty()) waits[name].push_back(result.get<double>());
      done();
    });
  };
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

std::string spread(const std::vector<double>& values, const char* format) {
  char text[96];
  const std::string pattern = std::string(format) + " (" + format + " to " + format + ")";
  std::snprintf(text, sizeof text, pattern.c_str(), quantile(values, 0.5), quantile(values, 0.25),
                quantile(values, 0.75));
  return text;
}

template <typename Field>
std::vector<double> column(const std::vector<Sample>& list, Field field) {
  std::vector<double> out;
  for (const auto& s : list) out.push_back(s.*field);
  return out;
}

template <typename Field>
std::vector<double> ratios(const std::vector<Sample>& subject, const std::vector<Sample>& floor,
                           Field field) {
  std::vector<double> out;
  for (std::size_t i = 0; i < std::min(subject.size(), floor.size()); ++i) {
    const double below = floor[i].*field;
    out.push_back(below > 0 ? subject[i].*field / below : 0);
  }
  return out;
}

// The UI process's memory before the first sample, and after the last one once calls have
// stopped for two seconds: what a burst of large calls leaves behind.
double rss_before_mib = 0;
double rss_after_mib = 0;

void note_rss_before(Session&, Done done) {
  rss_before_mib = status_kib("VmRSS") / 1024;
  done();
}

void note_rss_after_quiet(Session&, Done done) {
  auto* pending = new Done(std::move(done));
  g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        rss_after_mib = status_kib("VmRSS") / 1024;
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        (*finish)();
        return G_SOURCE_REMOVE;
      },
      pending);
}

void report(Session&, Done done) {
  std::printf(
      "medians over rounds (p25 to p75); ratios are subject / floor between neighbouring "
      "samples\n");
  std::printf("UI process memory: %.0f MiB before the first sample, %.0f MiB 2 s after the last\n",
              rss_before_mib, rss_after_mib);
  for (const bool channel : {false, true}) {
    std::printf("\n%s: invoke('greet') against the bare %s\n",
                channel ? "message channel" : "custom scheme", channel ? "message" : "fetch");
    std::printf("  %-16s %-22s %-22s %-22s %-24s %-22s %-20s\n", "name", "wall ms/call",
                "floor ms/call", "wall ratio", "UI CPU ms/call s|f", "UI CPU ratio",
                "peak rise MiB s|f");
    for (const auto& size : sizes) {
      const auto& subject = samples[key(channel, size, true)];
      const auto& floor = samples[key(channel, size, false)];
      const std::string cpu = spread(column(subject, &Sample::cpu_ms), "%.2f") + " | " +
                              spread(column(floor, &Sample::cpu_ms), "%.2f");
      std::printf("  %-16s %-22s %-22s %-22s %s  %-22s %s | %s\n", size.label,
                  spread(column(subject, &Sample::wall_ms), "%.2f").c_str(),
                  spread(column(floor, &Sample::wall_ms), "%.2f").c_str(),
                  spread(ratios(subject, floor, &Sample::wall_ms), "%.2f").c_str(), cpu.c_str(),
                  spread(ratios(subject, floor, &Sample::cpu_ms), "%.2f").c_str(),
                  spread(column(subject, &Sample::peak_mib), "%.0f").c_str(),
                  spread(column(floor, &Sample::peak_mib), "%.0f").c_str());
    }
    const std::string path = channel ? "channel" : "scheme";
    std::printf("  a 1 KiB call sent while an 8 MiB call is in flight: %s ms against %s ms\n",
                spread(waits[path + "|subject"], "%.0f").c_str(),
                spread(waits[path + "|floor"], "%.0f").c_str());
  }
  std::fflush(stdout);
  done();
}

}  // namespace
}  // namespace tessfold::bench

int main(int argc, char** argv) {
  using namespace tessfold;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  if (argc > 2) {
    std::erase_if(bench::sizes,
                  [&](const bench::Size& size) { return size.label != std::string(argv[2]); });
  }
  static e2e::LoopbackServer server;
  server.route("/scheme", "text/html", "<!doctype html><title>bench</title>");
  server.route("/channel", "text/html", "<!doctype html><title>bench</title>",
               {{"Content-Security-Policy", "connect-src 'self'"}});
  std::vector<e2e::Step> steps = {bench::install_floors};
  steps.push_back(bench::note_rss_before);
  for (const bool channel : {false, true}) {
    steps.push_back([channel](e2e::Session& session, e2e::Done done) {
      e2e::navigate(session, server.url(channel ? "/channel" : "/scheme"), done);
    });
    // One unmeasured round first: the page's first calls of each size cost more.
    for (int round = -1; round < rounds; ++round) {
      for (const auto& size : bench::sizes) {
        const bool subject_first = round % 2 == 0;
        for (const bool subject : {subject_first, !subject_first}) {
          auto step = bench::sample(channel, size, subject);
          if (round < 0) {
            steps.push_back([step, channel, size, subject](e2e::Session& session, e2e::Done done) {
              step(session, [=] {
                bench::samples[bench::key(channel, size, subject)].clear();
                done();
              });
            });
          } else {
            steps.push_back(step);
          }
        }
      }
      if (round >= 0) {
        const bool subject_first = round % 2 == 0;
        steps.push_back(bench::small_wait(channel, subject_first));
        steps.push_back(bench::small_wait(channel, !subject_first));
      }
    }
  }
  steps.push_back(bench::note_rss_after_quiet);
  steps.push_back(bench::report);
  e2e::run_case(server, "/scheme", std::move(steps));
}
