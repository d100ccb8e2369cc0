/*
 * Checks wildcard_match against a table of patterns and texts. A star stands for any run of
 * characters, including none, and a question mark for exactly one; the pattern must cover the
 * whole text and case counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "acl/wildcard.hpp"

namespace tessfold::acl {
namespace {

TEST(AclWildcard, Table) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool match;
  };
  // Wildcards are special only in the pattern, so the text * matches ? but not a. The long run of
  // a's has no final b and can be split among the stars in very many ways, which would be slow for
  // a matcher that tried them all.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*main", "my-main", true},
      {"*main", "main-2", false},
      {"m?in", "main", true},
      {"m?in", "mn", false},
      {"m?in", "maain", false},
      {"?", "", false},
      {"?", "x", true},
      {"*?", "", false},
      {"*?", "x", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyca", false},
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false},
      {"a*a*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
      {"panel-*", "panel-", true},
      {"*", "*", true},
      {"a", "*", false},
      {"?", "*", true},
      {"https://*", "https://example.com/a?b=c", true},
      {"https://*", "http://example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match)
        << "pattern \"" << c.pattern << "\", text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace tessfold::acl
