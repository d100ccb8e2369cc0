// The WebView2 declarations against the interface facts they were written from, and the
// platform-free choices of the engine: where the runtime is looked for, which addresses the
// engine hands over. Windows only (cross-built, run under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win32/webview2.hpp"
#include "shell/win32/webview2_engine.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace {

using namespace casement::win32;
using namespace casement::win32::webview2;

// Writes the id in lower-case hex without braces, the form used in the facts table, so the two can
// be compared as plain text. The buffer holds 32 digits, 4 hyphens and the terminating null, 37
// characters.
std::string text_of(const GUID& id) {
  char text[37];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// What the C++ declaration of an interface says about itself. slot_end is one past the last slot,
// unlike last_slot in Fact, which is the last slot itself.
struct Declared {
  std::string_view name;
  GUID iid;
  std::size_t slot_end;
};

// Reads static members of the type, so no COM object and no installed runtime is needed.
template <typename Interface>
Declared declared(std::string_view name) {
  return {name, Interface::iid, Interface::slot_end};
}

// Copied from the interface facts table (SDK 1.0.3351.48; the same in 1.0.1343.22): the id and
// the last slot each interface owns, in the table's order.
struct Fact {
  std::string_view name;
  std::string_view iid;
  // Slots are counted from zero and IUnknown takes 0 to 2, so an interface that adds a single
  // method ends at 3. A derived interface carries on from its base: ICoreWebView2Settings ends at
  // 20 and ICoreWebView2Settings2 at 22.
  std::size_t last_slot;
};
constexpr Fact facts[] = {
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d", 3},
    {"ICoreWebView2Environment", "b96d755e-0319-4e92-a296-23436f46a1fc", 7},
    {"ICoreWebView2EnvironmentOptions", "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5", 10},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "6c4819f3-c9b7-4260-8127-c9f5bde7f68c", 3},
    {"ICoreWebView2Controller", "4d00c0d1-9434-4eb6-8078-8697a560334f", 25},
    {"ICoreWebView2", "76eceacb-0462-4d94-ac83-423a6793775e", 60},
    {"ICoreWebView2Settings", "e562e4f0-d7fa-43ac-8d71-c05150499f00", 20},
    {"ICoreWebView2Settings2", "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a", 22},
    {"ICoreWebView2Settings3", "fdb5ab74-af33-4854-84f0-0a631deb5eba", 24},
    {"ICoreWebView2Settings4", "cb56846c-4168-4d53-b04f-03b6d6796ff2", 28},
    {"ICoreWebView2Settings5", "183e7052-1d03-43a0-ab99-98e043b66b39", 30},
    {"ICoreWebView2WebResourceRequestedEventHandler", "ab00b74c-15f1-4646-80e8-e76341d25d71", 3},
    {"ICoreWebView2WebResourceRequestedEventArgs", "453e667f-12c7-49d4-be6d-ddbe7956f57a", 7},
    {"ICoreWebView2WebResourceRequest", "97055cd4-512c-4264-8b5f-e3f446cea6a5", 9},
    {"ICoreWebView2WebResourceResponse", "aafcc94f-fa27-48fd-97df-830ef75aaec9", 9},
    {"ICoreWebView2HttpRequestHeaders", "e86cac0e-5523-465c-b536-8fb9fc8c8c60", 8},
    {"ICoreWebView2HttpHeadersCollectionIterator", "0702fc30-f43b-47bb-ab52-a42cb552ad9f", 5},
    {"ICoreWebView2Deferral", "c10e7f7b-b585-46f0-a623-8befbf3e4ee0", 3},
    {"ICoreWebView2WebMessageReceivedEventHandler", "57213f19-00e6-49fa-8e07-898ea01ecbd2", 3},
    {"ICoreWebView2WebMessageReceivedEventArgs", "0f99a40c-e962-4207-9e92-e3d542eff849", 5},
    {"ICoreWebView2NavigationStartingEventHandler", "9adbe429-f36d-432b-9ddc-f8881fbd76e3", 3},
    {"ICoreWebView2NavigationStartingEventArgs", "5b495469-e119-438a-9b18-7604f25f2e49", 9},
    {"ICoreWebView2NavigationCompletedEventHandler", "d33a35bf-1c49-4f98-93ab-006e0533fe1c", 3},
    {"ICoreWebView2NavigationCompletedEventArgs", "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1", 5},
    {"ICoreWebView2DocumentTitleChangedEventHandler", "f5f2b923-953e-4042-9f95-f3a118e1afd4", 3},
    {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", "b99369f3-9b11-47b5-bc6f-8e7895fcea17", 3},
    {"ICoreWebView2ExecuteScriptCompletedHandler", "49511172-cc67-4bca-9923-137112f4c4cc", 3},
    {"ICoreWebView2ProcessFailedEventHandler", "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1", 3},
    {"ICoreWebView2ProcessFailedEventArgs", "8155a9a4-1474-4a86-8cae-151b0fa6b8ca", 3},
};

TEST(WebView2Declarations, EveryInterfaceMatchesTheFactsTable) {
// Makes the name and the type from the same token, so a row cannot carry the name of one interface
// and the values of another.
#define DECLARED(name) declared<name>(#name)
  // Rows are paired with the facts by index, so a new interface has to be added at the same
  // position in both lists.
  const std::vector<Declared> all = {
      DECLARED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      DECLARED(ICoreWebView2Environment),
      DECLARED(ICoreWebView2EnvironmentOptions),
      DECLARED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      DECLARED(ICoreWebView2Controller),
      DECLARED(ICoreWebView2),
      DECLARED(ICoreWebView2Settings),
      DECLARED(ICoreWebView2Settings2),
      DECLARED(ICoreWebView2Settings3),
      DECLARED(ICoreWebView2Settings4),
      DECLARED(ICoreWebView2Settings5),
      DECLARED(ICoreWebView2WebResourceRequestedEventHandler),
      DECLARED(ICoreWebView2WebResourceRequestedEventArgs),
      DECLARED(ICoreWebView2WebResourceRequest),
      DECLARED(ICoreWebView2WebResourceResponse),
      DECLARED(ICoreWebView2HttpRequestHeaders),
      DECLARED(ICoreWebView2HttpHeadersCollectionIterator),
      DECLARED(ICoreWebView2Deferral),
      DECLARED(ICoreWebView2WebMessageReceivedEventHandler),
      DECLARED(ICoreWebView2WebMessageReceivedEventArgs),
      DECLARED(ICoreWebView2NavigationStartingEventHandler),
      DECLARED(ICoreWebView2NavigationStartingEventArgs),
      DECLARED(ICoreWebView2NavigationCompletedEventHandler),
      DECLARED(ICoreWebView2NavigationCompletedEventArgs),
      DECLARED(ICoreWebView2DocumentTitleChangedEventHandler),
      DECLARED(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
      DECLARED(ICoreWebView2ExecuteScriptCompletedHandler),
      DECLARED(ICoreWebView2ProcessFailedEventHandler),
      DECLARED(ICoreWebView2ProcessFailedEventArgs),
  };
#undef DECLARED
  // Must stop the test on a mismatch, because the loop indexes facts with a bound taken from the
  // other list.
  ASSERT_EQ(all.size(), std::size(facts));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(std::string(facts[i].name));
    EXPECT_EQ(all[i].name, facts[i].name) << "declared in the table's order";
    EXPECT_EQ(text_of(all[i].iid), facts[i].iid);
    // For example, ICoreWebView2Deferral has last slot 3 and so must declare slot_end 4. A method
    // left out or added in a declaration shifts the ones after it, and calls would then land in
    // the wrong slot.
    EXPECT_EQ(all[i].slot_end, facts[i].last_slot + 1);
  }
}

TEST(WebView2Declarations, OwnObjectsAnswerOnlyTheirInterface) {
  const auto options = make_environment_options();
  IUnknown* same = nullptr;
  EXPECT_EQ(options->QueryInterface(ICoreWebView2EnvironmentOptions::iid,
                                    reinterpret_cast<void**>(&same)),
            S_OK);
  // The object hands out itself, not a separate object that answers for it.
  EXPECT_EQ(same, static_cast<IUnknown*>(options.get()));
  // A successful QueryInterface adds a reference for the caller, which is given back here; options
  // still holds its own.
  same->Release();
  // Starts as a non-null marker, so the null check below proves that the refused query cleared the
  // output as COM requires.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(options->QueryInterface(ICoreWebView2Settings::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(WebView2Loading, OptionsNameTheTargetVersionAndNothingElse) {
  const auto options = make_environment_options();
  struct Case {
    const char* name;
    // A pointer to member lets one loop call different getters; the calling convention is part of
    // its type and has to match the interface's.
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*);
    // Null means the option is unset: the getter still returns S_OK but hands back a null string.
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"target version", &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion,
       L"138.0.3351.48"},
      {"browser arguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, nullptr},
      {"language", &ICoreWebView2EnvironmentOptions::get_Language, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker shows whether the getter really wrote its output; a null start value would hide
    // one that did nothing.
    LPWSTR value = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ((options.get()->*c.getter)(&value), S_OK);
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      // Fatal, because the string comparison that follows is about the text and not about a
      // missing value.
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    }
    // A string returned by a COM getter belongs to the caller and is released with the task
    // allocator, which accepts null for the unset options.
    CoTaskMemFree(value);
  }
  // With nowhere to write the result, the getter has to report an error and not write through the
  // null pointer.
  EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
}

TEST(WebView2Loading, RuntimeFoldersInOrder) {
  // The part below a runtime folder that is the same for each candidate, whether the folder came
  // from the registry or was built from a version.
  const std::wstring dll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  struct Case {
    const char* name;
    // Filled by position in the cases: machine folder, user folder, machine version, user version,
    // then the root folder for each of the two versions.
    RuntimeFacts facts;
    std::vector<std::wstring> expected;
  };
  const Case cases[] = {
      {"nothing known", {}, {}},
      {"registry folders first, machine before user, then versions",
       {L"C:\\m", L"C:\\u\\", L"140.0.1.2", L"141.0.0.1", L"C:\\PF86", L"C:\\Users\\a\\AppData\\Local"},
       {L"C:\\m" + dll, L"C:\\u" + dll,
        L"C:\\PF86\\Microsoft\\EdgeWebView\\Application\\140.0.1.2" + dll,
        L"C:\\Users\\a\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\141.0.0.1" + dll}},
      {"a version of 0.0.0.0 or none means not installed",
       {L"", L"", L"0.0.0.0", L"", L"C:\\PF86", L"C:\\L"}, {}},
      {"a version without its root folder gives nothing",
       {L"", L"", L"140.0.1.2", L"", L"", L"C:\\L"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so the order of the candidates, their number and their spelling all
    // count.
    EXPECT_EQ(runtime_dll_candidates(c.facts), c.expected);
  }
}

TEST(WebView2Loading, NothingLoadableMeansNoFactory) {
  // A folder without WebView2Loader.dll and facts that name no runtime.
  EXPECT_FALSE(find_environment_factory(L"C:\\nonexistent\\", RuntimeFacts{}).has_value());
  RuntimeFacts facts;
  // Now there is a candidate path to try, but nothing exists there; the search has to end without
  // a factory in this case too, not only when the list is empty.
  facts.user_folder = L"C:\\nonexistent-runtime";
  EXPECT_FALSE(find_environment_factory(L"C:\\nonexistent\\", facts).has_value());
}

TEST(WebView2Engine, FiltersCoverTheTransportAndTheLocalOrigin) {
  EXPECT_EQ(resource_filters(false),
            (std::vector<std::wstring>{L"http://ipc.localhost/*", L"http://casement.localhost/*"}));
  EXPECT_EQ(resource_filters(true),
            (std::vector<std::wstring>{L"https://ipc.localhost/*", L"https://casement.localhost/*"}));
}

}  // namespace
