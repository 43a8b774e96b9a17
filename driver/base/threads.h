// Locks and thread/process identification.
#pragma once

#include <cstdint>
#include <mutex>

// A recursive lock: re-entry by the owning thread does not block.
struct DrdaLock {
    std::recursive_mutex m;
};

inline void lock_enter(DrdaLock& l) { l.m.lock(); }
inline void lock_leave(DrdaLock& l) { l.m.unlock(); }

// Holds a lock for a scope; a null lock is accepted and holds nothing.
class LockGuard {
public:
    explicit LockGuard(DrdaLock* l) : l_(l) { if (l_) lock_enter(*l_); }
    ~LockGuard() { if (l_) lock_leave(*l_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
private:
    DrdaLock* l_;
};

uint32_t current_thread_id();   // kernel thread id
uint32_t current_process_id();
