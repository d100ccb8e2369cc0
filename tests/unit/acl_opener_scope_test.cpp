/*
 * Runs check_open_url over tables of URLs, each with an optional program, and compares the outcome
 * with the expected permission or exact refusal text. The first table uses the scope that the
 * built-in command table holds for opener, the second a scope written by hand to cover entries
 * that name a program, malformed entries and a deny entry. Both go through check_cases, which
 * takes the scope as an argument and keeps no state between rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "acl/builtin.hpp"
#include "acl/opener_scope.hpp"

namespace tessfold::acl {
namespace {

using nlohmann::json;

struct OpenCase {
  std::string_view url;
  // An absent program is its own case, not a wildcard: the same URL can be allowed without a
  // program and refused with one, or the reverse.
  std::optional<std::string_view> program;
  std::optional<std::string> refusal;  // absent when the URL may be opened
};

// Returns void because the ASSERT macros of GoogleTest need that. A failed ASSERT leaves this
// function, so later rows of the table are not run.
void check_cases(const Scope& scope, const std::vector<OpenCase>& cases) {
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.program ? " with " + std::string(*c.program) : ""));
    const auto result = check_open_url(scope, c.url, c.program);
    if (!c.refusal) {
      // The streamed message is evaluated only when the check fails, which is when result holds an
      // error to read.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.refusal);
    }
  }
}

TEST(AclOpenerScope, BuiltInScope) {
  const Scope scope = builtin_table().global_scopes.at("opener");
  check_cases(
      scope,
      {
          {"https://example.com/path?q=1#top", std::nullopt, std::nullopt},
          {"http://example.com", std::nullopt, std::nullopt},
          {"mailto:someone@example.com", std::nullopt, std::nullopt},
          {"tel:+15551234567", std::nullopt, std::nullopt},
          {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
          {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
          {"data:text/html,<b>x</b>", std::nullopt,
           "Not allowed to open url data:text/html,<b>x</b>"},
          {"ftp://example.com/", std::nullopt, "Not allowed to open url ftp://example.com/"},
          {"https:example.com", std::nullopt, "Not allowed to open url https:example.com"},
          {"/etc/passwd", std::nullopt, "Not allowed to open url /etc/passwd"},
          {"", std::nullopt, "Not allowed to open url "},
          {"HTTPS://EXAMPLE.COM", std::nullopt, "Not allowed to open url HTTPS://EXAMPLE.COM"},
          {"https://example.com", "firefox",
           "Not allowed to open url https://example.com with firefox"},
          {"mailto:a@example.com", "/bin/sh",
           "Not allowed to open url mailto:a@example.com with /bin/sh"},
          {"file:///tmp/x", "xdg-open", "Not allowed to open url file:///tmp/x with xdg-open"},
      });
}

TEST(AclOpenerScope, EntriesThatNameAProgram) {
  Scope scope;
  scope.allow = {
      {{"url", "https://*"}, {"app", "firefox"}},
      {{"url", "mailto:*"}, {"with", "thunderbird"}},
      {{"url", "tel:*"}, {"app", true}},
      {{"url", "http://*"}},
      "not an object",
      {{"app", "firefox"}},
  };
  scope.deny = {{{"url", "https://blocked.example/*"}}};
  check_cases(
      scope,
      {
          {"https://example.com", "firefox", std::nullopt},
          {"https://example.com", "chromium",
           "Not allowed to open url https://example.com with chromium"},
          {"https://example.com", std::nullopt, "Not allowed to open url https://example.com"},
          {"mailto:a@example.com", "thunderbird", std::nullopt},
          {"mailto:a@example.com", std::nullopt, "Not allowed to open url mailto:a@example.com"},
          {"tel:123", "anything", "Not allowed to open url tel:123 with anything"},
          {"tel:123", std::nullopt, "Not allowed to open url tel:123"},
          {"http://example.com", std::nullopt, std::nullopt},
          {"http://example.com", "firefox",
           "Not allowed to open url http://example.com with firefox"},
          {"https://blocked.example/a", "firefox",
           "Not allowed to open url https://blocked.example/a with firefox"},
      });
}

}  // namespace
}  // namespace tessfold::acl
