// Thread stops are made with a real-time signal: its handler, on the stopped
// thread, hands over the interrupted registers and parks until resumed. Only
// async-signal-safe calls run in the handler.
#include "sim/threads.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace sim {

namespace {

// A stop goes round these states: suspendThread sets kRequested, the handler kStopped,
// resumeThread kResume, and the handler kIdle again. A request that fails or times out goes
// straight back to kIdle.
enum Stop : int { kIdle, kRequested, kStopped, kResume };

std::atomic<int> gStop{kIdle};
ThreadState gStopped;  // written by the handler before it publishes kStopped
std::mutex gStopLock;  // one stop at a time

int stopSignal() { return SIGRTMIN + 4; }

// The nanosecond field must stay below one second, so ms must be under 1000; the callers here pass
// at most 51.
void napMs(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

void onStop(int, siginfo_t*, void* context) {
  if (gStop.load() != kRequested) return;
  // The naps below may change errno, which the interrupted code may be about to read.
  int saved = errno;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  gStopped.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
  gStopped.fp = uintptr_t(uc->uc_mcontext.gregs[REG_RBP]);
  gStopped.sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
  // On x86-64 the return address lies on the stack, so there is no link register to report.
  gStopped.lr = 0;
#elif defined(__aarch64__)
  gStopped.pc = uintptr_t(uc->uc_mcontext.pc);
  gStopped.fp = uintptr_t(uc->uc_mcontext.regs[29]);
  gStopped.sp = uintptr_t(uc->uc_mcontext.sp);
  gStopped.lr = uintptr_t(uc->uc_mcontext.regs[30]);
#endif
  gStop.store(kStopped);
  while (gStop.load() != kResume) napMs(1);
  gStop.store(kIdle);
  errno = saved;
}

void installStopHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = onStop;
    // SA_RESTART lets restartable system calls carry on after a stop instead of failing with
    // EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(stopSignal(), &sa, nullptr);
  });
}

}  // namespace

ThreadHandle currentThread() { return ThreadHandle(gettid()); }

StackBounds currentThreadStack() {
  StackBounds b;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    b.lo = uintptr_t(addr);
    b.hi = uintptr_t(addr) + size;
  }
  pthread_attr_destroy(&attr);
  return b;
}

bool suspendThread(ThreadHandle thread, ThreadState* state) {
  // A thread that stopped itself would park in the handler and could not go on to call
  // resumeThread.
  if (thread == currentThread()) return false;
  installStopHandler();
  gStopLock.lock();
  gStop.store(kRequested);
  if (syscall(SYS_tgkill, getpid(), pid_t(thread), stopSignal()) != 0) {
    gStop.store(kIdle);
    gStopLock.unlock();
    return false;
  }
  for (int waited = 0; gStop.load() != kStopped; waited++) {
    if (waited >= 500) {
      // Withdraw the request; a handler that runs late sees it gone.
      int expected = kRequested;
      // The exchange fails when the handler stopped the thread at the last moment; the loop then
      // sees kStopped and the stop succeeds.
      if (gStop.compare_exchange_strong(expected, kIdle)) {
        gStopLock.unlock();
        return false;
      }
    }
    napMs(1);
  }
  if (state) *state = gStopped;
  return true;  // the lock is held until resumeThread
}

// Call it on the thread that called suspendThread, because that thread owns the mutex.
void resumeThread(ThreadHandle) {
  if (gStop.load() != kStopped) return;
  // The lock is kept until the handler reports kIdle; otherwise a new request could overwrite
  // kResume while the old handler still waits for it.
  gStop.store(kResume);
  while (gStop.load() != kIdle) napMs(1);
  gStopLock.unlock();
}

void startThread(const std::string& name, QoS, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    // Linux takes thread names of at most 15 bytes plus the terminator and rejects longer ones.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body();
  }).detach();
}

void blockMainThread(double ms) {
  post([ms] {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      double passed = double(now.tv_sec - start.tv_sec) * 1000.0 + double(now.tv_nsec - start.tv_nsec) / 1e6;
      if (passed >= ms) break;
      // Adding 1 keeps the nap from being zero: with 0.4 ms left it sleeps 1 ms, with 120 ms left
      // 51 ms.
      napMs(long(std::min(ms - passed, 50.0)) + 1);
    }
  });
}

}  // namespace sim
