/*
 * Returns the calling thread's kernel thread id, fetched once per thread and then cached, and the
 * process id.
 */
#include "base/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

uint32_t current_thread_id() {
    thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return tid;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }
