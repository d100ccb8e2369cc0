#include "shell/gtk/engine_policy.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/core/shell_pages.hpp"

namespace casement::gtk {
namespace {

using namespace std::chrono_literals;

TEST(RetryBackoff, DoublesUpToTheCeilingAndStartsAgainAfterReset) {
  RetryBackoff backoff(2s, 60s);
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(backoff.next());
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 2s);
}

TEST(RateLimit, AllowsAFewPerSpanAndMoreOnceItPasses) {
  RateLimit limit(4, 1s);
  const Clock::time_point start{};
  int allowed = 0;
  for (int i = 0; i < 100; ++i)
    allowed += limit.allow(start + std::chrono::milliseconds(i)) ? 1 : 0;
  EXPECT_EQ(allowed, 4);
  EXPECT_FALSE(limit.allow(start + 999ms));
  EXPECT_TRUE(limit.allow(start + 1000ms));
}

TEST(SafeFileName, KeepsOnlyANameThatIsSafeInsideTheFolder) {
  const struct {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir\\evil.exe", "evil.exe"},
      {"..", "download"},
      {"", "download"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {std::string("bad\nname\x01\x7f.txt"), "badname.txt"},
      {"Übersicht März.pdf", "Übersicht März.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(SafeFileName, ShortensLongNamesKeepingTheExtensionAndWholeCharacters) {
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "ä";  // two bytes each
  const std::string name = safe_file_name(long_name + ".csv");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("ä.csv"));
  EXPECT_TRUE(g_utf8_validate(name.c_str(), -1, nullptr));
}

TEST(NumberedName, NumbersBeforeTheExtension) {
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"report.csv", 0, "report.csv"},
      {"report.csv", 1, "report (1).csv"},
      {"report.csv", 12, "report (12).csv"},
      {"README", 2, "README (2)"},
      {"backup.tar.gz", 1, "backup (1).tar.gz"},
      {"a.b.c", 1, "a.b (1).c"},
      {".tar.gz", 1, ".tar (1).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

TEST(ShellPages, ShowTheAddressAsTextNeverAsMarkup) {
  const std::string address = "http://example.test/<script>alert(1)</script>?a=\"b\"&c='d'";
  for (const std::string& html :
       {failed_load_page(LoadFailure::connection_refused, address, "<b>detail</b>"),
        crashed_page(address),
        failed_load_page(LoadFailure::connection_refused, address, "<b>detail</b>", PageForm::standalone),
        crashed_page(address, PageForm::standalone)}) {
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<b>detail"), std::string::npos);
    EXPECT_NE(html.find("http://example.test/&lt;script&gt;alert(1)&lt;/script&gt;?a=&quot;b&quot;"
                        "&amp;c=&#39;d&#39;"),
              std::string::npos);
  }
}

TEST(ShellPages, SayWhatFailedAndOfferAWayToTryAgain) {
  const std::string refused = failed_load_page(LoadFailure::connection_refused, "http://x/", "");
  EXPECT_NE(refused.find("The server refused the connection."), std::string::npos);
  EXPECT_NE(refused.find(">Try again</button>"), std::string::npos);
  const std::string insecure = failed_load_page(LoadFailure::insecure_connection, "https://x/", "");
  EXPECT_NE(insecure.find("could not be verified"), std::string::npos);
  EXPECT_EQ(insecure.find("anyway"), std::string::npos);
  EXPECT_NE(crashed_page("http://x/").find(">Reload</button>"), std::string::npos);
}

// A page shown apart from its address goes there from its button; the address stays an
// escaped attribute and never enters the script.
TEST(ShellPages, StandaloneButtonsGoToTheAddress) {
  const std::string page = crashed_page("http://x/?a=\"');alert(1)//", PageForm::standalone);
  EXPECT_NE(page.find("data-address=\"http://x/?a=&quot;&#39;);alert(1)//\" "
                      "onclick=\"location.href = this.dataset.address\""),
            std::string::npos);
  EXPECT_EQ(crashed_page("http://x/").find("data-address"), std::string::npos);
  EXPECT_NE(crashed_page("http://x/").find("location.reload()"), std::string::npos);
}

}  // namespace
}  // namespace casement::gtk
