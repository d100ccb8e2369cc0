// Stands in for the default browser: registered in the test prefix as the https handler, it
// appends the address it was asked to open to the file named by TESSFOLD_URL_RECORD.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* record = _wgetenv(L"TESSFOLD_URL_RECORD");
  if (record == nullptr || argc < 2) return 1;
  FILE* file = _wfopen(record, L"ab");
  if (file == nullptr) return 1;
  for (int i = 1; i < argc; ++i) {
    char narrow[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    std::fprintf(file, "%s\n", narrow);
  }
  std::fclose(file);
  return 0;
}
