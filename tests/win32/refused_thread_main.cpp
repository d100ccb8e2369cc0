// The shipped run sequence, with a configuration-thread stack no system grants (2^47 bytes),
// to show the refusal path.
#include "src/run_application.hpp"

int main() {
  tessfold::run_application_with_config_stack(std::size_t{1} << 47);
  return 0;
}
