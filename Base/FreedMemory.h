#pragma once
// Hands the memory that the C allocator keeps free back to the system.
// glibc keeps freed blocks in its heaps (one per thread that allocated) for
// reuse and returns only what lies at a heap's top, so after a large,
// short-lived working set is released (an encoder's frames, a session's
// capture pictures) most of it would stay resident. Call it where such a
// set has just been freed, off the real-time paths: it walks every heap
// under its lock. Does nothing where the allocator has no such call.

namespace tarnwick {

void returnFreedMemoryToSystem();

}  // namespace tarnwick
