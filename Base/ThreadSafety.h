#pragma once
// Clang's thread-safety analysis (-Wthread-safety): state shared between
// threads names the mutex that guards it, and functions name the mutexes
// they need or take, so the compiler checks the locking contract. Other
// compilers see nothing.
//
//   Mutex mutex_;
//   int count_ TARNWICK_GUARDED_BY(mutex_) = 0;
//   void bumpLocked() TARNWICK_REQUIRES(mutex_);
//   { MutexLock lock(mutex_); ++count_; }
//
// std::mutex carries no capability attribute in libstdc++, so guarded state
// uses Mutex and MutexLock from here.

#include <mutex>

#if defined(__clang__)
#define TARNWICK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNWICK_THREAD_ANNOTATION(x)
#endif

#define TARNWICK_CAPABILITY(name) TARNWICK_THREAD_ANNOTATION(capability(name))
#define TARNWICK_SCOPED_CAPABILITY TARNWICK_THREAD_ANNOTATION(scoped_lockable)
#define TARNWICK_GUARDED_BY(m) TARNWICK_THREAD_ANNOTATION(guarded_by(m))
#define TARNWICK_PT_GUARDED_BY(m) TARNWICK_THREAD_ANNOTATION(pt_guarded_by(m))
#define TARNWICK_ACQUIRED_BEFORE(...) TARNWICK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TARNWICK_ACQUIRED_AFTER(...) TARNWICK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TARNWICK_REQUIRES(...) TARNWICK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARNWICK_EXCLUDES(...) TARNWICK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARNWICK_ACQUIRE(...) TARNWICK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARNWICK_RELEASE(...) TARNWICK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARNWICK_TRY_ACQUIRE(...) TARNWICK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARNWICK_RETURN_CAPABILITY(m) TARNWICK_THREAD_ANNOTATION(lock_returned(m))
#define TARNWICK_NO_THREAD_SAFETY_ANALYSIS TARNWICK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tarnwick {

// A std::mutex the analysis knows as a capability.
class TARNWICK_CAPABILITY("mutex") Mutex {
 public:
  void lock() TARNWICK_ACQUIRE() { mutex_.lock(); }
  void unlock() TARNWICK_RELEASE() { mutex_.unlock(); }
  bool try_lock() TARNWICK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // For std::condition_variable, which waits on the std::mutex itself.
  std::mutex& native() TARNWICK_RETURN_CAPABILITY(this) { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class TARNWICK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TARNWICK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() TARNWICK_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tarnwick
