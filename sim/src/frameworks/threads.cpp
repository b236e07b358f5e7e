// Thread stops are made as the kernel makes them for the platform's
// diagnostics: the thread stops where it is, and a system call it was blocked
// in goes on after the resume as if nothing happened (a sleep keeps its
// deadline, a poll its timeout, a condition wait wakes only when signalled).
// A signal handler could not do that (nanosleep, poll and select return
// EINTR after one), and no thread can stop a sibling that way itself, so a
// helper process made for each stop attaches to the thread as its tracer,
// interrupts it, reads its registers and lets it go when told.
#include "sim/threads.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace sim {

namespace {

constexpr int kStopWaitMs = 500;

struct StopReply {
  int stopped = 0;
  ThreadState state;
};

// The helper currently holding a thread stopped; one at a time.
struct Stop {
  pid_t helper = -1;
  int release = -1;  // a byte, or the end of this pipe, lets the thread go
};
std::mutex gStopLock;
Stop gStop;  // written only while gStopLock is held
std::atomic<bool> gStopped{false};

// The nanosecond field must stay below one second, so ms must be under 1000; the callers here pass
// at most 51.
void napMs(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) { return syscall(number, a, b, c, d); }

// The helper's whole life. It is a copy of this process whose other threads
// may have held any lock when it was made (the sanitizers' too), so it makes
// system calls only.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"))) void helperMain(pid_t thread, int go,
                                                                                          int reply, const int parentEnds[2]) {
  uint64_t all = ~uint64_t(0);
  sys(SYS_rt_sigprocmask, SIG_SETMASK, long(&all), 0, sizeof all);
  sys(SYS_close, parentEnds[0]);
  sys(SYS_close, parentEnds[1]);
  char byte = 0;
  if (sys(SYS_read, go, long(&byte), 1) != 1) sys(SYS_exit_group, 1);
  StopReply r;
  bool attached = sys(SYS_ptrace, PTRACE_SEIZE, thread, 0, 0) == 0;
  long deliver = 0;  // a signal that arrived while it stopped, handed back on release
  if (attached && sys(SYS_ptrace, PTRACE_INTERRUPT, thread, 0, 0) == 0) {
    int status = 0;
    long w;
    do {
      w = sys(SYS_wait4, thread, long(&status), __WALL, 0);
    } while (w < 0 && errno == EINTR);
    if (w == thread && WIFSTOPPED(status)) {
      if ((status >> 16) == 0) deliver = WSTOPSIG(status);
      user_regs_struct regs{};
      iovec io{&regs, sizeof regs};
      if (sys(SYS_ptrace, PTRACE_GETREGSET, thread, NT_PRSTATUS, long(&io)) == 0) {
        r.stopped = 1;
#if defined(__x86_64__)
        r.state = {uintptr_t(regs.rip), uintptr_t(regs.rbp), uintptr_t(regs.rsp), 0};
#elif defined(__aarch64__)
        r.state = {uintptr_t(regs.pc), uintptr_t(regs.regs[29]), uintptr_t(regs.sp), uintptr_t(regs.regs[30])};
#endif
      }
    }
  }
  sys(SYS_write, reply, long(&r), sizeof r);
  sys(SYS_read, go, long(&byte), 1);  // until released, or the process is gone
  if (attached) sys(SYS_ptrace, PTRACE_DETACH, thread, 0, deliver);
  sys(SYS_exit_group, 0);
  __builtin_unreachable();
}

// Lets the helper end and reaps it; one that does not answer is killed
// (its death detaches it, which resumes the thread).
void endHelper(Stop& s, bool kill) {
  if (s.release >= 0) {
    if (!kill) (void)!write(s.release, "r", 1);
    close(s.release);
  }
  if (kill) ::kill(s.helper, SIGKILL);
  int status = 0;
  while (waitpid(s.helper, &status, __WALL) < 0 && errno == EINTR) {
  }
  s = Stop{};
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
  if (thread == currentThread()) return false;
  pid_t self = getpid();
  if (syscall(SYS_tgkill, self, pid_t(thread), 0) != 0) return false;  // no thread of this process
  std::unique_lock lock(gStopLock);
  int go[2], reply[2];
  if (pipe2(go, O_CLOEXEC) != 0) return false;
  if (pipe2(reply, O_CLOEXEC) != 0) {
    close(go[0]);
    close(go[1]);
    return false;
  }
  // A plain copy of the process: no fork handlers (the app's, the
  // allocator's, which could wait for the very thread to be stopped), and
  // no exit signal, so that the app's own waits for its children never see it.
  long pid = syscall(SYS_clone, 0L, 0L, 0L, 0L, 0L);
  if (pid == 0) {
    int parentEnds[2] = {go[1], reply[0]};
    helperMain(pid_t(thread), go[0], reply[1], parentEnds);
  }
  close(go[0]);
  close(reply[1]);
  if (pid < 0) {
    close(go[1]);
    close(reply[0]);
    return false;
  }
  Stop s{pid_t(pid), go[1]};
  // Where the kernel lets only ancestors trace, this helper is let in.
  prctl(PR_SET_PTRACER, pid, 0, 0, 0);
  StopReply r;
  bool answered = false;
  if (write(s.release, "g", 1) == 1) {
    pollfd p{reply[0], POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, kStopWaitMs)) < 0 && errno == EINTR) {
    }
    answered = ready == 1 && read(reply[0], &r, sizeof r) == ssize_t(sizeof r);
  }
  close(reply[0]);
  if (!answered || !r.stopped) {
    endHelper(s, !answered);
    return false;
  }
  if (state) *state = r.state;
  gStop = s;
  gStopped = true;
  lock.release();  // held until resumeThread
  return true;
}

void resumeThread(ThreadHandle) {
  if (!gStopped.exchange(false)) return;
  endHelper(gStop, false);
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
