/*
 * Checks the ordered list that page_scripts() builds from one set of inputs: where each script
 * stands, which frames it may run in, and how values are written into its text. A fixture supplies
 * baseline inputs; a test takes its own copy, changes the members it cares about and assembles
 * again. The tests find scripts by index, so the order is a contract here: 1 carries the invoke
 * key, 2 the metadata, 3 the bundle, and plugins then globals follow from 4. The last two tests
 * call path_script() directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/page_scripts.hpp"

namespace {

using casement::PageScript;
using casement::PageScriptInputs;

// The scripts are assembled from their shipped form (scripts/CMakeLists.txt), so the texts
// looked for below are written as the build step prints them: double quotes, no spaces.
constexpr std::string_view key = "Key0-Key1-Key2-Key3.";

// Every placeholder the .js files carry; none may survive assembly.
constexpr std::array placeholders = {
    "__CASEMENT_INVOKE_KEY__",         "__CASEMENT_METADATA__",   "__CASEMENT_PATTERN__",
    "__CASEMENT_CUSTOM_SCHEME_FORM__", "__CASEMENT_WEB_SCHEME__", "__CASEMENT_PATH_SEP__",
    "__CASEMENT_PATH_DELIMITER__"};

// Matched as exact text, so a build step that prints this call differently makes the freeze test
// count zero.
constexpr std::string_view freeze_statement = "Object.freeze(Object.prototype)";

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

class PageScriptsTest : public ::testing::Test {
 protected:
  // The two plugins carry different frame flags so that a test can tell whether each flag is
  // passed through.
  PageScriptInputs inputs() const {
    return {.invoke_key = key,
            .window_label = "main",
            .webview_label = "main",
            .freeze_prototype = false,
            .pattern = {{"pattern", "brownfield"}},
            .use_https_scheme = false,
            .plugin_scripts = {{"plugin_one();", true}, {"plugin_two();", false}},
            .global_scripts = {m_global_one, m_global_two}};
  }

  // Held by the fixture so that the text outlives the inputs built from it, whether or not they
  // copy it.
  std::string m_global_one = "window.__CASEMENT__ = {};\n";
  std::string m_global_two = "window.__CASEMENT__.dialog = {};\n";
};

TEST_F(PageScriptsTest, ScriptsComeInInjectionOrder) {
  const auto scripts = casement::page_scripts(inputs());
  // Four fixed scripts, two plugins and two globals make 8; the assertion stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(scripts.size(), 8U);

  EXPECT_TRUE(contains(scripts[0].source, "\"__CASEMENT_SHELL__\""));
  EXPECT_TRUE(contains(scripts[1].source, "\"postMessage\""));
  EXPECT_TRUE(contains(scripts[2].source, "\"metadata\""));

  // The bundle's parts: pattern descriptor, router, core, event bridge object.
  const std::string_view bundle = scripts[3].source;
  const std::array parts = {bundle.find("\"__pattern\""), bundle.find("define(\"invoke\""),
                            bundle.find("\"__CASEMENT_EVENT_BRIDGE__\"")};
  // Kept out of the array because its place is between the first part and the second.
  const auto router = bundle.find("Object.defineProperty(bridge,\"ipc\"");
  ASSERT_NE(router, std::string_view::npos);
  // A missing part gives npos, the largest value, which would satisfy an EXPECT_LT on its
  // right-hand side; so presence is settled before order.
  for (const auto part : parts) {
    ASSERT_NE(part, std::string_view::npos);
  }
  EXPECT_LT(parts[0], router);
  EXPECT_LT(router, parts[1]);
  EXPECT_LT(parts[1], parts[2]);

  // Plugin text is wrapped in a function of its own, while global scripts come through byte for
  // byte, including their final newline.
  EXPECT_EQ(scripts[4].source, "(function () {\nplugin_one();\n})();\n");
  EXPECT_EQ(scripts[5].source, "(function () {\nplugin_two();\n})();\n");
  EXPECT_EQ(scripts[6].source, m_global_one);
  EXPECT_EQ(scripts[7].source, m_global_two);
}

// The one false flag, at index 5, is that of plugin_two; global scripts are given without a flag
// and come out as main frame only.
TEST_F(PageScriptsTest, OnlyPluginScriptsMayRunInFrames) {
  const auto scripts = casement::page_scripts(inputs());
  std::vector<bool> flags;
  std::ranges::transform(scripts, std::back_inserter(flags), &PageScript::main_frame_only);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, true, true, true, false, true, true}));
}

TEST_F(PageScriptsTest, KeyAppearsOnlyInTheTransportAsJson) {
  const auto scripts = casement::page_scripts(inputs());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Exactly one occurrence in script 1 and none elsewhere, so a second copy inside the transport
    // fails as well.
    EXPECT_EQ(count(scripts[i].source, key), i == 1 ? 1U : 0U) << "script " << i;
  }
  EXPECT_TRUE(contains(scripts[1].source, "invokeKey=\"" + std::string(key) + "\""));
}

TEST_F(PageScriptsTest, NoPlaceholderIsLeft) {
  auto in = inputs();
  // The fixture's plugins hold no placeholders, so the real plugin scripts replace them to bring
  // the path placeholders into the check.
  in.plugin_scripts = {{casement::drag_region_script(), true},
                       {casement::path_script("/", ":"), true},
                       {casement::link_click_script(), true}};
  for (const auto& script : casement::page_scripts(in)) {
    for (const auto* placeholder : placeholders) {
      EXPECT_FALSE(contains(script.source, placeholder)) << placeholder << " in\n" << script.source;
    }
  }
}

TEST_F(PageScriptsTest, LabelsAreJsonEncoded) {
  const std::string hostile = "a\"b'c\\d\ne</script><script>alert(1)</script>\u2028${x}";
  auto in = inputs();
  in.window_label = hostile;
  // A label that spells a placeholder: replacing placeholders one after another over the whole
  // text could turn it into the key, which the last check rules out.
  in.webview_label = "__CASEMENT_INVOKE_KEY__";
  const auto metadata = casement::page_scripts(in)[2].source;

  // nlohmann::json dumps object keys in sorted order, so currentWebview precedes currentWindow in
  // the expected text, whatever the order written here.
  const nlohmann::json expected = {{"currentWindow", {{"label", hostile}}},
                                   {"currentWebview", {{"label", "__CASEMENT_INVOKE_KEY__"}}}};
  EXPECT_TRUE(contains(metadata, expected.dump())) << metadata;
  EXPECT_FALSE(contains(metadata, hostile)) << "the raw label must not reach the script";
  EXPECT_FALSE(contains(metadata, key))
      << "text brought in by a substitution is not substituted again";
}

TEST_F(PageScriptsTest, InvalidUtf8IsReplacedNotThrown) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8. Each becomes one U+FFFD, encoded as EF BF
  // BD, hence two replacements between "ma" and "in"; the default dump() would throw instead.
  const std::string broken = "ma\xff\xfein";
  auto in = inputs();
  in.window_label = broken;
  std::vector<PageScript> scripts;
  ASSERT_NO_THROW(scripts = casement::page_scripts(in));
  EXPECT_TRUE(contains(scripts[2].source, "\"ma\xEF\xBF\xBD\xEF\xBF\xBDin\""));
}

TEST_F(PageScriptsTest, FreezeStatementOnlyWithTheFlag) {
  auto in = inputs();
  for (const bool flag : {false, true}) {
    in.freeze_prototype = flag;
    const auto scripts = casement::page_scripts(in);
    std::size_t found = 0;
    // Summed over all scripts, so a stray copy outside the bundle is noticed too.
    for (const auto& script : scripts) {
      found += count(script.source, freeze_statement);
    }
    EXPECT_EQ(found, flag ? 1U : 0U);
    if (flag) {
      // If the statement stood in another script, find() would give npos here and the comparison
      // would fail, so this also ties it to the bundle.
      EXPECT_LT(scripts[3].source.find(freeze_statement), scripts[3].source.find("\"__pattern\""))
          << "the freeze part comes first in the bundle";
    }
  }
}

// How the engine of this platform spells a custom scheme's address: WebView2 as a subdomain
// of the web scheme, WebKitGTK as a scheme of its own.
#ifdef _WIN32
constexpr std::string_view platform_scheme_form = "subdomain";
#else
constexpr std::string_view platform_scheme_form = "scheme";
#endif

TEST_F(PageScriptsTest, PatternAndSchemeSettingsReachTheBundle) {
  auto in = inputs();
  in.pattern = {{"pattern", "brownfield"}};
  in.use_https_scheme = true;
  const auto bundle = casement::page_scripts(in)[3].source;
  EXPECT_TRUE(contains(bundle, "deepFreeze({\"pattern\":\"brownfield\"})"));
  EXPECT_TRUE(contains(bundle, "webScheme=\"https\""));
  EXPECT_TRUE(contains(bundle, "customSchemeForm=\"" + std::string(platform_scheme_form) + "\""));

  in.use_https_scheme = false;
  EXPECT_TRUE(contains(casement::page_scripts(in)[3].source, "webScheme=\"http\""));
}

TEST(PluginScripts, PathValuesAreJsonEncoded) {
  // The separator is a single backslash and must come out as two; the quotes in the delimiter must
  // come out as \" so that they do not end the string literal.
  const auto script = casement::path_script("\\", "\";alert(1);\"");
  EXPECT_TRUE(contains(script, R"({sep:"\\",delimiter:"\";alert(1);\""})")) << script;
}

TEST(PluginScripts, SubstitutedTextIsNotSubstitutedAgain) {
  // The separator's value names the delimiter's placeholder and must stay as it is, while the real
  // delimiter slot still becomes ":".
  const auto script = casement::path_script("__CASEMENT_PATH_DELIMITER__", ":");
  EXPECT_TRUE(contains(script, R"({sep:"__CASEMENT_PATH_DELIMITER__",delimiter:":"})"))
      << script;
}

}  // namespace
