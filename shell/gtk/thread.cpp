// Start-up threads through POSIX threads.
#include "shell/platform/thread.hpp"

#include <pthread.h>

#include <cstring>

namespace casement {
namespace {

void* thread_main(void* data) noexcept {
  try {
    (*static_cast<const std::function<void()>*>(data))();
  } catch (...) {
    // The caller sees the body's missing result; nothing may unwind out of the thread.
  }
  return nullptr;
}

}  // namespace

tl::expected<void, std::string> run_on_thread(std::string_view name, std::size_t stack_size,
                                              const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (status == 0) {
    status = pthread_create(&thread, &attributes, thread_main,
                            const_cast<std::function<void()>*>(&body));
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    return tl::make_unexpected(std::string(std::strerror(status)) + " (os error " +
                               std::to_string(status) + ")");
  }
  // Linux keeps 15 bytes of a thread name.
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(thread, short_name.c_str());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace casement
