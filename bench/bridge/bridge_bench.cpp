// Round trips of the command bridge in a real page, each against a floor in the same engine:
//  - custom scheme: invoke('greet') against a bare fetch POST to `benchecho://`, a scheme
//    registered here that answers at once;
//  - message channel (forced by a page policy that blocks the scheme): invoke('greet')
//    against a bare message-with-reply handler.
// Each path is also measured against a floor that carries what the transport's wire format
// asks for (its request and response headers, or its message and reply texts) and answers at
// once: the distance to that floor is what the shell's own code and page scripts add. That
// floor is in turn measured against the bare one: what the wire format costs the engine.
// The shell's distance is then split in two. The page calls the shell's own handler directly,
// in the wire format and with the shell's key (which only this benchmark hands to a page):
// against the wire-format floor, that is what the shell's native side adds; and invoke('greet')
// against that direct call is what the page scripts add in a real round trip.
// Each path is measured sequentially (one call after another) and concurrently (1,000 calls
// in flight at once). Samples of the subject and its floor alternate, so drift on a busy
// machine hits both, and each ratio is taken between neighbouring samples.
// Last, the page scripts alone: the shell's transport, router and callback registry run a
// second time in the page, against a stand-in window whose request and message channel answer
// at once with the shell's replies. Measured against those stand-ins called directly, what is
// left is the scripts' own work per call in this engine, apart from any round trip. This runs
// in the page that has just carried the channel's measurements: after some ten thousand round
// trips of any kind, script work in a page costs about twice what it does in a fresh one, and
// a dashboard page is a page in long use.
// In a fresh page a call costs more against its floor for its first ten thousand or so calls,
// and then settles; it is the count of calls that matters, not time since the load. So the
// first measurement in each page warms up that long, and reports those calls apart: each
// measurement compares settled figures, and what a page pays before they settle still shows.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/echo_message.hpp"
#include "scripts/embedded.hpp"
#include "tests/e2e/harness.hpp"

namespace tessfold::bench {
namespace {

using e2e::Done;
using e2e::Session;

constexpr const char* echo_scheme = "benchecho";
constexpr const char* echo_handler = "benchecho";
constexpr const char* wire_scheme = "benchwire";
constexpr const char* wire_handler = "benchwire";

// What the shell answers `greet` with, as its two transports carry it.
constexpr const char* greeting_json = "\"Hello, bench! You've been greeted from C++!\"";
constexpr const char* greeting_reply =
    R"({"body":"Hello, bench! You've been greeted from C++!","kind":"json","response":"ok"})";

constexpr const char* own_share = "the shell's own share, no goal";

// The key that wire-format calls carry to the floors and the stand-ins: as long as the shell's.
// Calls of the shell's own handlers carry `window.benchKey` instead.
constexpr const char* stand_in_key = "'Kx7mQ2pL9vB4nR6tW8y!'";

// One round trip in the wire format (ids of ten digits, `key` a page expression) to `scheme`,
// reading the reply as the transport does.
std::string wire_fetch(const std::string& scheme, const std::string& key) {
  return "fetch('" + scheme +
         "://localhost/greet', {method: 'POST', headers: {'Content-Type': 'application/json', "
         "'Casement-Callback': '3735928559', 'Casement-Error': '4023233417', "
         "'Casement-Invoke-Key': " +
         key +
         "}, body: JSON.stringify({name: 'bench'})})"
         ".then(r => (r.headers.get('Casement-Response'), r.json()))";
}

// The same call as a message through `post`, reading the reply as the transport does.
std::string wire_post(const std::string& post, const std::string& key) {
  return post +
         "(JSON.stringify({cmd: 'greet', callback: 3735928559, error: 4023233417, "
         "payload: {name: 'bench'}, payloadKind: 'json', options: {customProtocolIpcBlocked: "
         "true}, invokeKey: " +
         key + "})).then(r => JSON.parse(r))";
}

constexpr int calls = 3000;
constexpr int warmup_calls = 300;
constexpr int first_warmup_calls = 15000;
// performance.now() is coarse in WebKit, so each sample is the mean of a batch of calls.
constexpr int batch = 50;
constexpr int in_flight = 1000;
constexpr int concurrent_rounds = 30;

constexpr const char* page =
    "<!doctype html><html><head><title>bench</title></head><body>bench</body></html>";

// The wire floor of the message channel: every message answered with the shell's reply text.
gboolean on_wire_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), greeting_reply);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The floors live on the application's own context and content manager. The context has
// served pages already, so the next step loads a fresh document before measuring.
void install_floors(Session& session, Done done) {
  WebKitWebContext* context = webkit_web_view_get_context(session.view);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, echo_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, echo_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, wire_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, wire_scheme);
  webkit_web_context_register_uri_scheme(context, echo_scheme, on_echo_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, wire_scheme, on_echo_request,
                                         const_cast<char*>(greeting_json), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(session.view);
  g_signal_connect(content, "script-message-with-reply-received::benchecho",
                   G_CALLBACK(on_echo_message), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::benchwire",
                   G_CALLBACK(on_wire_message), nullptr);
  for (const char* name : {echo_handler, wire_handler}) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  }
  done();
}

// Hands the loaded page the shell's invocation key as `window.benchKey`, so that it can call the
// shell's handlers without the transport.
void expose_key(Session& session, Done done) {
  e2e::eval(session.view,
            "window.benchKey = " + nlohmann::json(session.invoke_key).dump() + "; return null;",
            [done](nlohmann::json, std::string error) {
              e2e::check(error.empty(), "exposing the key: script error " + error);
              done();
            });
}

// The stand-in window of the page scripts alone. It is a plain object: the scripts read their
// globals from `window`, so they take their request, channel and bridge object from it.
std::string stand_in_setup() {
  auto filled = [](std::string source) {
    const std::pair<std::string, std::string> values[] = {
        {"__CASEMENT_CUSTOM_SCHEME_FORM__", "'scheme'"},
        {"__CASEMENT_WEB_SCHEME__", "'http'"},
        {"__CASEMENT_INVOKE_KEY__", stand_in_key}};
    for (const auto& [placeholder, value] : values) {
      for (auto at = source.find(placeholder); at != std::string::npos;
           at = source.find(placeholder))
        source.replace(at, placeholder.size(), value);
    }
    return source;
  };
  const nlohmann::json sources = {filled(std::string(casement::scripts::transport)),
                                  filled(std::string(casement::scripts::bundle_router)),
                                  filled(std::string(casement::scripts::bundle_core))};
  return "const sources = " + sources.dump() + ";\n" +
         "const body = " + nlohmann::json(greeting_json).dump() + ";\n" +
         "const replyText = " + nlohmann::json(greeting_reply).dump() + ";\n" + R"(
  const answer = () => Promise.resolve(new Response(body,
      {headers: {'Content-Type': 'application/json', 'Casement-Response': 'ok'}}));
  const post = () => Promise.resolve(replyText);
  const bridgeIn = (fetch) => {
    const standIn = {__CASEMENT_BRIDGE__: {__pattern: {pattern: 'brownfield'}}, fetch, Headers,
                     Response, crypto, console,
                     webkit: {messageHandlers: {casement: {postMessage: post}}}};
    for (const source of sources) new Function('window', source)(standIn);
    return standIn.__CASEMENT_BRIDGE__;
  };
  window.standIn = {scheme: bridgeIn(answer), channel: bridgeIn(undefined), answer, post};
  return null;)";
}

void install_stand_ins(Session& session, Done done) {
  e2e::eval(session.view, stand_in_setup(), [done](nlohmann::json, std::string error) {
    e2e::check(error.empty(), "stand-in window: script error " + error);
    done();
  });
}

// The measuring script: `subject` and `floor` are async functions of one round trip each.
// Sequential: batches of one call after another. Concurrent: rounds of `in_flight` calls
// started at once and awaited together. Subject and floor alternate within each pair, and
// which goes first alternates between pairs.
std::string measure_body(const std::string& subject_call, const std::string& floor_call,
                         int warmup) {
  return "if (!window.crossOriginIsolated) throw new Error('not isolated');\n"
         "const b = window.__CASEMENT_BRIDGE__;\n"
         "const subject = () => " +
         subject_call +
         ";\n"
         "const floor = () => " +
         floor_call +
         ";\n"
         "const calls = " +
         std::to_string(calls) + ", warmup = " + std::to_string(warmup) +
         ", batch = " + std::to_string(batch) + ", inFlight = " + std::to_string(in_flight) +
         ", rounds = " + std::to_string(concurrent_rounds) + ";\n" + R"(
  const check = [await subject(), await floor()];
  const runBatch = async (samples, name, fn) => {
    const start = performance.now();
    for (let k = 0; k < batch; k++) await fn();
    samples[name].push((performance.now() - start) * 1000 / batch);
  };
  const runBatches = async (samples, count) => {
    for (let i = 0; i < count / batch; i++) {
      if (i % 2 === 0) { await runBatch(samples, 'subject', subject); await runBatch(samples, 'floor', floor); }
      else { await runBatch(samples, 'floor', floor); await runBatch(samples, 'subject', subject); }
    }
  };
  const warming = {subject: [], floor: []};
  await runBatches(warming, warmup);
  let tick = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now(); let c = a;
    while (c === a) c = performance.now();
    tick = Math.min(tick, c - a);
  }
  const sequential = {subject: [], floor: []};
  await runBatches(sequential, calls);
  const concurrent = {subject: [], floor: []};
  const runRound = async (name, fn) => {
    const start = performance.now();
    const replies = [];
    for (let k = 0; k < inFlight; k++) replies.push(fn());
    await Promise.all(replies);
    concurrent[name].push(performance.now() - start);
  };
  await runRound('subject', subject); await runRound('floor', floor);
  concurrent.subject.length = 0; concurrent.floor.length = 0;
  for (let i = 0; i < rounds; i++) {
    if (i % 2 === 0) { await runRound('subject', subject); await runRound('floor', floor); }
    else { await runRound('floor', floor); await runRound('subject', subject); }
  }
  return {check, tick, warming, sequential, concurrent};)";
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Median with its interquartile range, in the unit given.
std::string summary(const std::vector<double>& values, const char* unit) {
  char text[128];
  std::snprintf(text, sizeof text, "median %8.1f %s  (p25 %.1f, p75 %.1f)", quantile(values, 0.5),
                unit, quantile(values, 0.25), quantile(values, 0.75));
  return text;
}

// The ratio of each subject sample to the floor sample taken beside it: load that shifts
// both of a pair cancels out.
std::vector<double> paired_ratios(const std::vector<double>& subject,
                                  const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(subject.size(), floor.size()); ++i)
    ratios.push_back(subject[i] / floor[i]);
  return ratios;
}

// One measurement: a subject and the floor it is measured against, each a page expression
// for one round trip. `aim` follows the ratio: the goal, or what the ratio shows.
struct Pair {
  std::string title;
  std::string subject_label;
  std::string subject_call;
  std::string floor_label;
  std::string floor_call;
  std::string aim;
  int warmup = warmup_calls;
  // Also print the paired difference: for figures that are a cost of their own, not a ratio.
  bool difference = false;
  // The subject's first reply as JSON text, when it must be that: a call the shell refused
  // would otherwise be measured in its place.
  std::string subject_reply = {};
};

void print_pair(const Pair& pair, const char* title, const nlohmann::json& samples,
                const char* unit) {
  const auto subject = samples["subject"].get<std::vector<double>>();
  const auto floor = samples["floor"].get<std::vector<double>>();
  const auto ratios = paired_ratios(subject, floor);
  std::printf("  %s\n", title);
  std::printf("    %-15s  %s\n", pair.subject_label.c_str(), summary(subject, unit).c_str());
  std::printf("    %-15s  %s\n", pair.floor_label.c_str(), summary(floor, unit).c_str());
  std::printf("    paired ratio %s / floor: median %.3f (p25 %.3f, p75 %.3f; %s)\n",
              pair.subject_label.c_str(), quantile(ratios, 0.5), quantile(ratios, 0.25),
              quantile(ratios, 0.75), pair.aim.c_str());
  if (!pair.difference) return;
  std::vector<double> differences;
  for (std::size_t i = 0; i < ratios.size(); ++i) differences.push_back(subject[i] - floor[i]);
  std::printf("    paired difference %s - floor: median %.1f %s (p25 %.1f, p75 %.1f)\n",
              pair.subject_label.c_str(), quantile(differences, 0.5), unit,
              quantile(differences, 0.25), quantile(differences, 0.75));
}

e2e::Step measure(Pair pair) {
  return [pair = std::move(pair)](Session& session, Done done) {
    e2e::eval(
        session.view, measure_body(pair.subject_call, pair.floor_call, pair.warmup),
        [pair, done](nlohmann::json result, std::string error) {
          const char* label = pair.title.c_str();
          e2e::check(error.empty(), std::string(label) + ": script error " + error);
          if (!error.empty()) return done();
          std::printf("%s (timer tick %.0f us)\n", label, result["tick"].get<double>() * 1000);
          std::printf("  first replies: %s\n", result["check"].dump().c_str());
          if (!pair.subject_reply.empty()) {
            e2e::check(result["check"][0] == nlohmann::json::parse(pair.subject_reply),
                       std::string(label) + ": the subject's first reply is not the shell's");
          }
          char title[128];
          if (pair.warmup > warmup_calls) {
            std::snprintf(title, sizeof title,
                          "warming up: the page's first %d calls each, per call, samples are "
                          "means of %d",
                          pair.warmup, batch);
            print_pair(pair, title, result["warming"], "us");
          }
          std::snprintf(title, sizeof title,
                        "sequential: %d calls each, per call, samples are means of %d", calls,
                        batch);
          print_pair(pair, title, result["sequential"], "us");
          std::snprintf(title, sizeof title, "concurrent: %d in flight, %d rounds each, per round",
                        in_flight, concurrent_rounds);
          print_pair(pair, title, result["concurrent"], "ms");
          std::fflush(stdout);
          done();
        });
  };
}

}  // namespace
}  // namespace tessfold::bench

int main() {
  using namespace tessfold;
  static e2e::LoopbackServer server;
  server.route("/scheme", "text/html", bench::page,
               {{"Cross-Origin-Opener-Policy", "same-origin"},
                {"Cross-Origin-Embedder-Policy", "require-corp"}});
  server.route("/channel", "text/html", bench::page,
               {{"Content-Security-Policy", "connect-src 'self'"},
                {"Cross-Origin-Opener-Policy", "same-origin"},
                {"Cross-Origin-Embedder-Policy", "require-corp"}});
  const std::string invoke = "b.invoke('greet', {name: 'bench'})";
  const std::string scheme_bare =
      "fetch('benchecho://localhost/greet', {method: 'POST', headers: {'Content-Type': "
      "'application/json'}, body: JSON.stringify({name: 'bench'})}).then(r => r.json())";
  const std::string scheme_wire = bench::wire_fetch("benchwire", bench::stand_in_key);
  const std::string channel_bare =
      "window.webkit.messageHandlers.benchecho.postMessage(JSON.stringify({cmd: 'greet', "
      "payload: {name: 'bench'}}))";
  const std::string channel_wire =
      bench::wire_post("window.webkit.messageHandlers.benchwire.postMessage", bench::stand_in_key);
  const std::string scheme_direct = bench::wire_fetch("ipc", "window.benchKey");
  const std::string channel_direct =
      bench::wire_post("window.webkit.messageHandlers.casement.postMessage", "window.benchKey");
  const std::string native_share = "what the shell's native side adds, no goal";
  const std::string page_share = "what the page scripts add in a real round trip, no goal";
  const std::string goal = "goal <= 1.10";
  const std::string wire_cost = "what the wire format costs the engine, no goal";
  const std::string scripts_cost = "the page scripts' own work, no goal";
  const std::string stand_in_invoke = "window.standIn.scheme.invoke('greet', {name: 'bench'})";
  const std::string stand_in_answer =
      "window.standIn.answer().then(r => (r.headers.get('Casement-Response'), r.json()))";
  const std::string stand_in_channel = "window.standIn.channel.invoke('greet', {name: 'bench'})";
  const std::string stand_in_post = bench::wire_post("window.standIn.post", bench::stand_in_key);
  e2e::run_case(
      server, "/scheme",
      {bench::install_floors,
       [](e2e::Session& session, e2e::Done done) {
         e2e::navigate(session, server.url("/scheme"), done);
       },
       bench::measure({"custom scheme", "invoke('greet')", invoke, "bare fetch", scheme_bare, goal,
                       bench::first_warmup_calls}),
       bench::measure({"custom scheme against the wire format", "invoke('greet')", invoke,
                       "wire fetch", scheme_wire, bench::own_share}),
       bench::measure({"custom scheme: the wire format against the bare floor", "wire fetch",
                       scheme_wire, "bare fetch", scheme_bare, wire_cost}),
       bench::expose_key,
       bench::measure({"custom scheme: the shell's handler against the wire format", "direct fetch",
                       scheme_direct, "wire fetch", scheme_wire, native_share, bench::warmup_calls,
                       false, bench::greeting_json}),
       bench::measure({"custom scheme: invoke against the shell's handler called directly",
                       "invoke('greet')", invoke, "direct fetch", scheme_direct, page_share}),
       [](e2e::Session& session, e2e::Done done) {
         e2e::navigate(session, server.url("/channel"), done);
       },
       bench::measure({"message channel (scheme blocked by the page policy)", "invoke('greet')",
                       invoke, "bare message", channel_bare, goal, bench::first_warmup_calls}),
       bench::measure({"message channel against the wire format", "invoke('greet')", invoke,
                       "wire message", channel_wire, bench::own_share}),
       bench::measure({"message channel: the wire format against the bare floor", "wire message",
                       channel_wire, "bare message", channel_bare, wire_cost}),
       bench::expose_key,
       bench::measure({"message channel: the shell's handler against the wire format",
                       "direct message", channel_direct, "wire message", channel_wire, native_share,
                       bench::warmup_calls, false, bench::greeting_reply}),
       bench::measure({"message channel: invoke against the shell's handler called directly",
                       "invoke('greet')", invoke, "direct message", channel_direct, page_share}),
       bench::install_stand_ins,
       bench::measure({"the page scripts alone, over a request that answers at once",
                       "invoke('greet')", stand_in_invoke, "stand-in fetch", stand_in_answer,
                       scripts_cost, bench::first_warmup_calls, true}),
       bench::measure({"the page scripts alone, over a channel that answers at once",
                       "invoke('greet')", stand_in_channel, "stand-in post", stand_in_post,
                       scripts_cost, bench::first_warmup_calls, true})});
}
