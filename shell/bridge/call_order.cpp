#include "shell/bridge/call_order.hpp"

#include <utility>

namespace casement {

void CallOrder::ready(Ticket ticket, std::function<void()> run) {
  if (ticket < m_due || ticket >= m_next) return;  // not a waiting call's: nothing to run
  if (ticket == m_due && m_ready.empty()) {
    // Nothing is waiting: the usual case, a call decoded as it arrived.
    ++m_due;
    run();
  } else {
    m_ready.insert_or_assign(ticket, std::move(run));
  }
  // The due call is moved past before it runs, so a call made ready inside it (from a nested
  // main loop) finds its turn and runs there.
  for (auto next = m_ready.find(m_due); next != m_ready.end(); next = m_ready.find(m_due)) {
    auto call = std::move(next->second);
    m_ready.erase(next);
    ++m_due;
    call();
  }
}

}  // namespace casement
