#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge/call_order.hpp"

namespace casement {
namespace {

// Calls made ready in any order start in the order they arrived, each as soon as every call
// before it has started.
TEST(CallOrder, CallsStartInTheOrderTheyArrived) {
  struct Case {
    const char* what;
    std::vector<int> ready;  // tickets, in the order they become ready
    // After each ready: the calls started so far, in the order they started.
    std::vector<std::vector<int>> started;
  };
  const Case cases[] = {
      {"each ready as it arrives", {0, 1, 2}, {{0}, {0, 1}, {0, 1, 2}}},
      {"the first is late", {1, 2, 0}, {{}, {}, {0, 1, 2}}},
      {"the middle one is late", {0, 2, 1}, {{0}, {0}, {0, 1, 2}}},
      {"all in reverse", {3, 2, 1, 0}, {{}, {}, {}, {0, 1, 2, 3}}},
      {"two late ones in a row", {2, 0, 3, 1}, {{}, {0}, {0}, {0, 1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallOrder order;
    std::vector<CallOrder::Ticket> tickets;
    for (std::size_t i = 0; i < c.ready.size(); ++i) tickets.push_back(order.arrive());
    std::vector<int> started;
    for (std::size_t step = 0; step < c.ready.size(); ++step) {
      const int ticket = c.ready[step];
      order.ready(tickets[static_cast<std::size_t>(ticket)],
                  [&started, ticket] { started.push_back(ticket); });
      EXPECT_EQ(started, c.started[step]) << "after ticket " << ticket;
    }
    EXPECT_EQ(order.waiting(), 0u);
  }
}

// A call that runs a nested main loop sees the calls after it start within it, and nothing
// runs twice or out of turn.
TEST(CallOrder, CallsMadeReadyInsideACallStartThere) {
  CallOrder order;
  const auto first = order.arrive();
  const auto second = order.arrive();
  const auto third = order.arrive();
  std::vector<std::string> log;
  order.ready(third, [&log] { log.push_back("third"); });
  order.ready(first, [&] {
    log.push_back("first begins");
    order.ready(second, [&log] { log.push_back("second"); });
    log.push_back("first ends");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"first begins", "second", "third", "first ends"}));
  EXPECT_EQ(order.waiting(), 0u);
}

// A ticket that already started, or that was never handed out, runs nothing.
TEST(CallOrder, UnknownAndSpentTicketsRunNothing) {
  CallOrder order;
  const auto ticket = order.arrive();
  int runs = 0;
  order.ready(ticket, [&runs] { ++runs; });
  order.ready(ticket, [&runs] { ++runs; });
  order.ready(ticket + 1, [&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(order.waiting(), 0u);
  const auto next = order.arrive();
  EXPECT_EQ(order.waiting(), 1u);
  order.ready(next, [&runs] { ++runs; });
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace casement
