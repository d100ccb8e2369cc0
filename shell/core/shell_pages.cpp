/*
 * Builds the HTML for a failed load and for a crashed page process, and counts out retry delays.
 * Both public page builders assemble paragraphs first, then hand that finished markup to a shared
 * frame that adds title, style and button. Text is escaped once on the way: body text by the
 * paragraph helper, title, label and address by the frame. The delay counter is separate from the
 * pages and holds the only changing state.
 */
#include "shell/core/shell_pages.hpp"

#include <algorithm>

namespace casement {
namespace {

// The starter page's look: its fonts, colours, centred column and buttons, light and dark.
constexpr std::string_view style = R"(
:root { font-family: Inter, Avenir, Helvetica, Arial, sans-serif; font-size: 16px;
  line-height: 24px; font-weight: 400; color: #0f0f0f; background-color: #f6f6f6;
  font-synthesis: none; text-rendering: optimizeLegibility; -webkit-font-smoothing: antialiased;
  -webkit-text-size-adjust: 100%; }
.container { margin: 0 auto; max-width: 40em; padding: 10vh 1em 0; display: flex;
  flex-direction: column; justify-content: center; text-align: center; }
h1 { text-align: center; }
.address { font-weight: 500; color: #646cff; overflow-wrap: anywhere; }
.detail { font-size: .875em; opacity: .7; overflow-wrap: anywhere; }
button { border-radius: 8px; border: 1px solid transparent; padding: .6em 1.2em; font-size: 1em;
  font-weight: 500; font-family: inherit; color: #0f0f0f; background-color: #fff;
  transition: border-color .25s; box-shadow: 0 2px 2px #0003; cursor: pointer; outline: none;
  align-self: center; margin-top: 1em; }
button:hover { border-color: #396cd8; }
button:active { border-color: #396cd8; background-color: #e8e8e8; }
@media (prefers-color-scheme: dark) {
  :root { color: #f6f6f6; background-color: #2f2f2f; }
  .address { color: #24c8db; }
  button { color: #fff; background-color: #0f0f0f98; }
  button:active { background-color: #0f0f0f69; }
}
)";

// With no default label, a compiler that checks enum switches can point out a new LoadFailure
// value that has no sentence; until it gets one, it falls to the general sentence, as other does.
std::string_view headline(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::name_not_resolved:
      return "The server's address could not be found.";
    case LoadFailure::connection_refused:
      return "The server refused the connection.";
    case LoadFailure::connection_reset:
      return "The connection to the server was interrupted.";
    case LoadFailure::timed_out:
      return "The server took too long to answer.";
    case LoadFailure::no_network:
      return "This computer is not connected to a network.";
    case LoadFailure::insecure_connection:
      return "The server's identity could not be verified, so the page was not opened.";
    case LoadFailure::other:
      break;
  }
  return "The page could not be loaded.";
}

// One page: a heading, paragraphs of already escaped markup, and a button that loads the
// address the page stands for again (see PageForm).
std::string page(std::string_view title, std::string_view body, std::string_view button,
                 std::string_view address, PageForm form) {
  // body goes in as it stands and must already be markup; title, button and address must arrive as
  // plain text, or they would be escaped twice.
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
      "<title>";
  html += escape_html(title);
  html += "</title><style>";
  html += style;
  html += "</style></head><body><main class=\"container\"><h1>";
  html += escape_html(title);
  html += "</h1>";
  html += body;
  if (form == PageForm::for_the_address) {
    html += "<button id=\"reload\" type=\"button\" onclick=\"location.reload()\">";
  } else {
    // The HTML parser turns the attribute's entities back into characters, so the script reads the
    // address as it was passed in.
    html += "<button id=\"reload\" type=\"button\" data-address=\"";
    html += escape_html(address);
    html += "\" onclick=\"location.href = this.dataset.address\">";
  }
  html += escape_html(button);
  html += "</button></main></body></html>";
  return html;
}

std::string paragraph(std::string_view css_class, std::string_view text) {
  std::string html = "<p";
  // css_class is written unescaped, so it must be a plain class name; an empty one leaves the
  // attribute out.
  if (!css_class.empty()) html += " class=\"" + std::string(css_class) + "\"";
  return html + ">" + escape_html(text) + "</p>";
}

}  // namespace

std::string failed_load_page(LoadFailure failure, std::string_view address,
                             std::string_view detail, PageForm form) {
  std::string body = paragraph("reason", headline(failure));
  body += paragraph("address", address);
  if (!detail.empty()) body += paragraph("detail", detail);
  // A certificate failure promises no automatic retry; the other failures, LoadFailure::other
  // included, get the sentence that does.
  body += paragraph("", failure == LoadFailure::insecure_connection
                            ? "Try again later, or ask the site's owner about its certificate."
                            : "This page will try again on its own when the connection is back.");
  return page("This page could not be opened", body, "Try again", address, form);
}

std::string crashed_page(std::string_view address, PageForm form) {
  std::string body = paragraph("reason", "The process that showed this page ended unexpectedly.");
  body += paragraph("address", address);
  return page("This page stopped working", body, "Reload", address, form);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the ampersand of an entity just written is not escaped again. Bytes of
  // multi-byte UTF-8 characters match no case and are copied through.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::chrono::milliseconds RetryBackoff::next() {
  const auto delay = m_next;
  // With 2000 ms first and a 60000 ms ceiling, calls return 2000, 4000, 8000, 16000, 32000, then
  // 60000 from there on, since 64000 is cut. A first delay above the ceiling is still returned
  // once as given.
  m_next = std::min(m_next * 2, m_ceiling);
  return delay;
}

}  // namespace casement
