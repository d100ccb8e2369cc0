/*
 * Hands control to the run sequence and exits with 0 once that returns.
 */
#include "src/run_application.hpp"

int main() {
  tessfold::run_application();
  return 0;
}
