// The configuration thread: whatever its body does, the waiting thread gets the context or
// the panicked result, never a terminated process.
#include <gtest/gtest.h>

#include <stdexcept>

#include "src/run_application.hpp"

namespace tessfold {
namespace {

// Covers the three ways a body can fail: returning an error, throwing a std::exception, and
// throwing something else, here an int. Each must give the same failure kind to the caller and its
// own report on stderr.
TEST(ConfigThread, FailuresComeBackAsPanics) {
  struct Case {
    std::string what;
    ContextBody body;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"error value", [] { return tl::expected<casement::Context, std::string>(tl::unexpect, "bad"); },
       "called `Result::unwrap()` on an `Err` value: bad"},
      {"standard exception",
       []() -> tl::expected<casement::Context, std::string> { throw std::runtime_error("boom"); },
       "boom"},
      {"other exception", []() -> tl::expected<casement::Context, std::string> { throw 7; },
       "an unknown exception escaped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const auto result = run_context_thread(c.body, config_thread_stack);
    // Read before the first assertion, because ASSERT_FALSE leaves the test on failure and would
    // otherwise leave the capture open.
    const std::string written = testing::internal::GetCapturedStderr();
    // Fatal on failure, since error() may only be read when the result holds no context.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ContextFailure::panicked);
    EXPECT_NE(written.find("thread 'generated context creation' panicked"), std::string::npos) << written;
    EXPECT_NE(written.find(c.report), std::string::npos) << written;
  }
}

// The counterpart to the failures: a body that returns a context yields a result that tests true.
TEST(ConfigThread, ContextComesBack) {
  const auto result = run_context_thread([] { return tl::expected<casement::Context, std::string>(casement::Context{}); },
                                         config_thread_stack);
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace tessfold
