#pragma once

// The memory of large request and reply buffers. glibc maps every block above its threshold
// afresh and unmaps it when it is freed, so each large call used to fault in every page of its
// buffers again: at 8 MiB that was most of the shell's time on the main thread. Blocks up to
// 32 MiB now come from the heap, where a burst of large calls reuses the same pages, and the
// heap keeps up to 64 MiB free at its top. Every thread allocates from that one heap: a large
// request decoded on a worker thread would otherwise leave its blocks in the worker's own
// heap, whose top glibc never hands back. Once no large buffer has been seen for a second,
// what is free goes back to the system, so memory returns to where it was.

#include <cstddef>

namespace casement::gtk {

// A buffer at least this large keeps freed memory for reuse and arms the hand-back.
inline constexpr std::size_t large_buffer_size = std::size_t{1} << 20;

// Sets the allocator's policy; called once, on the main thread, before any page is shown.
void keep_large_buffers();

// Notes a request or reply buffer of `bytes`; a large one (re)starts the quiet second after
// which free memory is handed back. Main thread only.
void note_buffer(std::size_t bytes);

}  // namespace casement::gtk
