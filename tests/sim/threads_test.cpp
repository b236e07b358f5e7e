// Stopping a thread to read its registers, as the platform's diagnostics do:
// the thread stops where it is, its registers lie on its own stack, and a
// system call it is blocked in goes on after the resume undisturbed.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "sim/threads.h"
#include "support/agent_process.h"

namespace {

double monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// A thread that makes one blocking call of about kBlockMs and tells what
// it returned and how long it took.
constexpr double kBlockMs = 1000;

struct Outcome {
  long result = 0;
  int error = 0;
  double tookMs = 0;
};

struct Blocked {
  const char* name;
  std::function<Outcome()> call;
  long undisturbed;  // the result of a call nothing interrupted
};

Outcome timed(const std::function<long()>& call) {
  double start = monotonicMs();
  errno = 0;
  long r = call();
  return {r, errno, monotonicMs() - start};
}

Outcome conditionWait() {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += long(kBlockMs) / 1000;
  until.tv_nsec += (long(kBlockMs) % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&m);
  // One wait, no loop: a wake-up that nobody signalled shows as 0.
  Outcome o = timed([&] { return long(pthread_cond_timedwait(&c, &m, &until)); });
  pthread_mutex_unlock(&m);
  return o;
}

TEST(SimThreads, StopsLeaveBlockingCallsUndisturbed) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const Blocked cases[] = {
      {"sleep", [] { return timed([] { return long(sleep(unsigned(kBlockMs / 1000))); }); }, 0},
      {"poll",
       [&] {
         pollfd p{pipeFds[0], POLLIN, 0};
         return timed([&] { return long(poll(&p, 1, int(kBlockMs))); });
       },
       0},
      {"select",
       [&] {
         fd_set in;
         FD_ZERO(&in);
         FD_SET(pipeFds[0], &in);
         timeval t{long(kBlockMs) / 1000, (long(kBlockMs) % 1000) * 1000};
         return timed([&] { return long(select(pipeFds[0] + 1, &in, nullptr, nullptr, &t)); });
       },
       0},
      {"condition wait", conditionWait, ETIMEDOUT},
  };
  for (const Blocked& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<sim::ThreadHandle> handle{0};
    std::atomic<bool> done{false};
    sim::StackBounds stack;
    Outcome outcome;
    std::thread blocked([&] {
      stack = sim::currentThreadStack();
      handle = sim::currentThread();
      outcome = c.call();
      done = true;
    });
    ASSERT_TRUE(qbtest::waitFor([&] { return handle.load() != 0; }, 5));
    // Stopped again and again while it blocks, as a watchdog samples it.
    int stops = 0;
    while (!done && stops < 200) {
      sim::ThreadState regs;
      if (!sim::suspendThread(handle, &regs)) continue;  // it may just be ending
      stops++;
      EXPECT_GE(regs.sp, stack.lo);
      EXPECT_LT(regs.sp, stack.hi);
      EXPECT_NE(regs.pc, 0u);
      sim::resumeThread(handle);
      std::this_thread::yield();
    }
    blocked.join();
    EXPECT_GT(stops, 5);
    EXPECT_EQ(outcome.result, c.undisturbed) << "errno " << outcome.error;
    EXPECT_GE(outcome.tookMs, kBlockMs - 20);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

std::atomic<int> gChildSignals{0};

// A stopped thread runs no instruction until it is resumed, also when it
// blocks every signal, and stopping it leaves no trace the app could see:
// no child of its own to wait for, no SIGCHLD.
TEST(SimThreads, AStoppedThreadDoesNotRun) {
  struct sigaction counting {}, before {};
  counting.sa_handler = [](int) { gChildSignals++; };
  sigaction(SIGCHLD, &counting, &before);
  std::atomic<uint64_t> count{0};
  std::atomic<bool> quit{false};
  std::atomic<sim::ThreadHandle> handle{0};
  std::thread busy([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    handle = sim::currentThread();
    while (!quit) count.fetch_add(1, std::memory_order_relaxed);
  });
  ASSERT_TRUE(qbtest::waitFor([&] { return count.load() > 1000; }, 5));
  sim::ThreadState regs;
  ASSERT_TRUE(sim::suspendThread(handle, &regs));
  uint64_t at = count.load();
  EXPECT_FALSE(qbtest::waitFor([&] { return count.load() != at; }, 0.2));
  sim::resumeThread(handle);
  EXPECT_TRUE(qbtest::waitFor([&] { return count.load() != at; }, 5));
  quit = true;
  busy.join();
  EXPECT_FALSE(sim::suspendThread(sim::currentThread(), &regs));
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(gChildSignals.load(), 0);
  sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
