// The smallest Windows GUI program: it exists to carry the product's resources, so the
// resource section can be built and inspected on any machine with the cross toolchain.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return 0;
}
