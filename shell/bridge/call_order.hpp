#pragma once

// Runs a page's calls in the order they arrived while some of them are read away from the
// main thread: a large request is decoded on a worker, and the calls that came after it wait
// for it instead of overtaking it. Every member is called on the main thread.

#include <cstdint>
#include <functional>
#include <map>

namespace casement {

class CallOrder {
 public:
  using Ticket = std::uint64_t;

  // The place of a call that has just arrived. Every ticket must be handed to `ready` once,
  // or the calls after it never run.
  Ticket arrive() { return m_next++; }

  // The call holding `ticket` can run as `run`. It runs now when every call before it has run,
  // otherwise once they have; then each later call that was waiting for it runs, in order. A
  // call that runs a nested main loop sees later calls run within it, as it would without
  // this order.
  void ready(Ticket ticket, std::function<void()> run);

  // Calls that arrived and have not started yet.
  std::size_t waiting() const { return static_cast<std::size_t>(m_next - m_due); }

 private:
  Ticket m_next = 0;
  Ticket m_due = 0;  // the call that starts next
  std::map<Ticket, std::function<void()>> m_ready;
};

}  // namespace casement
