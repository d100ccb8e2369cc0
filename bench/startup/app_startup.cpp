// The real application, started as the program starts it but with the dashboard address
// given on the command line, ending once its window's first page has finished loading and
// has had the answer to its first command, `greet`.
#include <cstdio>

#include "bench/startup/load_finished.hpp"
#include "shell/core/app.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/plugins/opener.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <page-url>\n", argv[0]);
    return 2;
  }
  casement::Builder builder;
  builder.plugin(casement::make_opener_plugin(casement::LinkClickHandling::on));
  builder.invoke_handler(tessfold::handle_command);

  tessfold::config::BuildConstants constants = tessfold::config::build_constants();
  constants.dashboard_url = argv[1];
  auto context = tessfold::build_context_on_thread(constants, tessfold::config_thread_stack);
  if (!context) {
    std::fprintf(stderr, "context failed: %s\n", context.error().message.c_str());
    return 2;
  }
  casement::gtk::set_test_hooks({[](GtkWindow*, WebKitWebView* view) {
    tessfold::bench::exit_after_first_reply(
        view, "return await window.__CASEMENT_BRIDGE__.invoke('greet', {name: 'bench'})");
  }});
  if (auto ran = casement::run(std::move(builder), std::move(*context)); !ran) {
    std::fprintf(stderr, "run failed: %s\n", ran.error().c_str());
  }
  return 2;
}
