// Round trips of the command bridge in a real page, each against a floor in the same engine:
//  - custom scheme: invoke('greet') against a bare fetch POST to `benchecho://`, a scheme
//    registered here that answers at once;
//  - message channel (forced by a page policy that blocks the scheme): invoke('greet')
//    against a bare message-with-reply handler.
// Batches of the subject and its floor alternate, so drift on a busy machine hits both.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace tessfold::bench {
namespace {

using e2e::Done;
using e2e::Session;

constexpr const char* echo_scheme = "benchecho";
constexpr const char* echo_handler = "benchecho";
constexpr int calls = 3000;
constexpr int warmup_calls = 300;
// performance.now() is coarse in WebKit, so each sample is the mean of a batch of calls.
constexpr int batch = 50;

constexpr const char* page = "<!doctype html><html><head><title>bench</title></head><body>bench</body></html>";

// Answers every request at once: a preflight with the same allowances as the command
// transport, anything else by echoing its body as JSON.
void on_echo_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      request_headers == nullptr ? nullptr : soup_message_headers_get_one(request_headers, "Origin");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin == nullptr ? "*" : origin);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string body;
  guint status = 200;
  if (method != nullptr && g_str_equal(method, "OPTIONS")) {
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    status = 204;
  } else if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[4096];
    gssize got = 0;
    while ((got = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
      body.append(chunk, static_cast<std::size_t>(got));
    }
    g_object_unref(in);
  }
  soup_message_headers_append(headers, "Content-Type", "application/json");
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Replies to each message with a string, in the sender's own script context.
gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "Hello, bench!");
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
  webkit_web_context_register_uri_scheme(context, echo_scheme, on_echo_request, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(session.view);
  g_signal_connect(content, "script-message-with-reply-received::benchecho",
                   G_CALLBACK(on_echo_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, echo_handler, nullptr);
  done();
}

// The measuring script: `subject` and `floor` are async functions of one round trip each.
std::string measure_body(const std::string& floor_call) {
  return "const b = window.__CASEMENT_BRIDGE__;\n"
         "const subject = () => b.invoke('greet', {name: 'bench'});\n"
         "const floor = () => " + floor_call + ";\n"
         "const calls = " + std::to_string(calls) + ", warmup = " + std::to_string(warmup_calls) +
         ", batch = " + std::to_string(batch) + ";\n" + R"(
  const check = [await subject(), await floor()];
  for (let i = 0; i < warmup; i++) { await subject(); await floor(); }
  let tick = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now(); let c = a;
    while (c === a) c = performance.now();
    tick = Math.min(tick, c - a);
  }
  const samples = {subject: [], floor: []};
  const run = async (name, fn) => {
    const start = performance.now();
    for (let k = 0; k < batch; k++) await fn();
    samples[name].push((performance.now() - start) * 1000 / batch);
  };
  for (let i = 0; i < calls / batch; i++) {
    if (i % 2 === 0) { await run('subject', subject); await run('floor', floor); }
    else { await run('floor', floor); await run('subject', subject); }
  }
  return {check, tick, subject: samples.subject, floor: samples.floor};)";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

e2e::Step measure(const char* label, const char* floor_label, std::string floor_call) {
  return [=](Session& session, Done done) {
    e2e::eval(session.view, measure_body(floor_call),
              [=](nlohmann::json result, std::string error) {
                e2e::check(error.empty(), std::string(label) + ": script error " + error);
                if (!error.empty()) return done();
                const auto subject = result["subject"].get<std::vector<double>>();
                const auto floor = result["floor"].get<std::vector<double>>();
                const double s = median(subject);
                const double f = median(floor);
                std::printf("%s (%d calls each, batches of %d, timer tick %.0f us)\n", label, calls,
                            batch, result["tick"].get<double>() * 1000);
                std::printf("  first replies: %s\n", result["check"].dump().c_str());
                std::printf("  invoke('greet')  median %8.1f us\n", s);
                std::printf("  %-15s  median %8.1f us\n", floor_label, f);
                std::printf("  ratio invoke / floor: %.3f (goal <= 1.10)\n", s / f);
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
  server.route("/scheme", "text/html", bench::page);
  server.route("/channel", "text/html", bench::page, {{"Content-Security-Policy", "connect-src 'self'"}});
  e2e::run_case(
      server, "/scheme",
      {bench::install_floors,
       [](e2e::Session& session, e2e::Done done) { e2e::navigate(session, server.url("/scheme"), done); },
       bench::measure("custom scheme", "bare fetch",
                      "fetch('benchecho://localhost/greet', {method: 'POST', headers: {'Content-Type': "
                      "'application/json'}, body: JSON.stringify({name: 'bench'})}).then(r => r.json())"),
       [](e2e::Session& session, e2e::Done done) { e2e::navigate(session, server.url("/channel"), done); },
       bench::measure("message channel (scheme blocked by the page policy)", "bare message",
                      "window.webkit.messageHandlers.benchecho.postMessage(JSON.stringify({cmd: 'greet', "
                      "payload: {name: 'bench'}}))")});
}
