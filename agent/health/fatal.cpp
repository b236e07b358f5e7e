#include "health/fatal.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "health/health_file.h"

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr size_t kSignalStack = 64 * 1024;

char gHealthPathC[1024];
const void* gSwiftCrashInfo = nullptr;
struct sigaction gPrevious[NSIG];  // the actions before ours, by signal number
// 0: no line yet; 1: a thread is writing it; 2: written. Only the thread
// that moves it from 0 to 1 writes; another dying thread waits for the
// line to be whole before it forwards its signal.
std::atomic<int> gFatalWriter{0};

// A bounded writer over the caller's buffer: a piece goes in whole or not at all, so len never
// passes cap.
struct Out {
  char* buf;
  size_t cap;
  size_t len = 0;
  bool put(const char* s, size_t n) {
    if (len + n > cap) return false;
    std::memcpy(buf + len, s, n);
    len += n;
    return true;
  }
  bool put(const char* s) { return put(s, std::strlen(s)); }
  bool putInt(int64_t v) {
    char digits[24];
    size_t n = 0;
    bool negative = v < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t defined: its magnitude, 2^63,
    // fits uint64_t only. Its 19 digits and sign fit the 24 bytes.
    uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do {
      digits[n++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (negative) digits[n++] = '-';
    if (len + n > cap) return false;
    while (n) buf[len++] = digits[--n];
    return true;
  }
};

// Length of the valid UTF-8 sequence at s (of n bytes), or 0 when invalid;
// *prefix gets how many bytes form a valid start (at least 1).
size_t utf8Sequence(const unsigned char* s, size_t n, size_t* prefix) {
  *prefix = 1;
  unsigned char c = s[0];
  size_t need;
  // These bounds narrow the second byte only; later bytes take 80 to BF. They refuse overlong
  // forms (E0 followed by 9F) and code points above U+10FFFF (F4 followed by 90).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; i++) {
    if (i >= n) return 0;
    unsigned char b = s[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    *prefix = i + 1;
  }
  return need;
}

void napMs(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

const char* messageOf(const void* crashInfo) {
  if (!crashInfo) return nullptr;
  const char* const* field = reinterpret_cast<const char* const*>(static_cast<const char*>(crashInfo) + 8);
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

void writeRecord(int sig) {
  static char line[QB_FATAL_LINE_MAX];
  if (!gHealthPathC[0]) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  size_t n = QBFatalLine(line, sizeof line, long(getpid()), QBFatalSignalName(sig), ms, messageOf(gSwiftCrashInfo),
                         QB_FATAL_MESSAGE_MAX);
  int fd = QBHealthFileOpen(gHealthPathC);
  if (fd < 0) return;
  ssize_t w = write(fd, line, n);
  (void)w;
  close(fd);
}

void forward(int sig, siginfo_t* info, void* context) {
  struct sigaction* prev = &gPrevious[sig];
  sigaction(sig, prev, nullptr);
  if ((prev->sa_flags & SA_SIGINFO) && prev->sa_sigaction) {
    prev->sa_sigaction(sig, info, context);
  } else if (!(prev->sa_flags & SA_SIGINFO) && prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN) {
    prev->sa_handler(sig);
  } else if (info && info->si_code <= 0) {
    raise(sig);  // sent by a process (abort() too): delivered again once the handler returns
  }
  // A fault returns: the instruction runs again under the default action.
}

void onFatal(int sig, siginfo_t* info, void* context) {
  int savedErrno = errno;
  int expected = 0;
  if (gFatalWriter.compare_exchange_strong(expected, 1)) {
    writeRecord(sig);
    gFatalWriter.store(2);
  } else {
    for (int waited = 0; waited < 2000 && gFatalWriter.load() != 2; waited++) napMs(1);
  }
  errno = savedErrno;
  forward(sig, info, context);
}

// A stack overflow leaves no room for a handler on the thread's own stack:
// the main thread gets a stack for signals unless it has one.
void giveSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  void* memory = mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kSignalStack;
  if (sigaltstack(&ss, nullptr) != 0) munmap(memory, kSignalStack);
}

}  // namespace

size_t QBFatalLine(char* out, size_t cap, long pid, const char* signal, int64_t ms, const char* message,
                   size_t messageMax) {
  static const char kHex[] = "0123456789abcdef";
  static const char kEnd[] = "\"}\n";
  const size_t endLen = 3;
  Out o{out, cap};
  bool ok = o.put("{\"kind\":\"fatal\",\"pid\":") && o.putInt(pid) && o.put(",\"signal\":\"") && o.put(signal) &&
            o.put("\",\"at_ms\":") && o.putInt(ms) && o.put(",\"message\":\"");
  if (ok && message) {
    size_t n = 0;
    while (n < messageMax && message[n]) n++;
    // Looking one byte past the limit tells a message cut by messageMax from one that ends exactly
    // there.
    bool truncated = n == messageMax && message[n] != 0;
    while (n > 0 && (message[n - 1] == ' ' || message[n - 1] == '\t' || message[n - 1] == '\n' || message[n - 1] == '\r'))
      n--;
    const auto* s = reinterpret_cast<const unsigned char*>(message);
    for (size_t i = 0; i < n;) {
      char piece[8];
      size_t len = 0, step = 1;
      unsigned char c = s[i];
      if (c == '"' || c == '\\') {
        piece[0] = '\\';
        piece[1] = char(c);
        len = 2;
      } else if (c < 0x20) {
        std::memcpy(piece, "\\u00", 4);
        piece[4] = kHex[c >> 4];
        piece[5] = kHex[c & 15];
        len = 6;
      } else if (c < 0x80) {
        piece[0] = char(c);
        len = 1;
      } else {
        size_t prefix = 1;
        size_t seq = utf8Sequence(s + i, n - i, &prefix);
        if (seq) {
          std::memcpy(piece, s + i, seq);
          len = step = seq;
        } else {
          // A character split by the read limit is dropped, not replaced.
          if (truncated && i + prefix == n && prefix < 4 && (c >= 0xC2 && c <= 0xF4)) break;
          std::memcpy(piece, "\xEF\xBF\xBD", 3);
          len = 3;
          // Skips the valid start as one unit: E2 82 41 gives a single U+FFFD for the first two
          // bytes, then "A".
          step = prefix;
        }
      }
      // Room for the closing three bytes is kept at every step. With cap 100 and 95 bytes used, a
      // 2-byte escape still fits (95 + 2 + 3), a 6-byte one ends the message.
      if (o.len + len + endLen > o.cap) break;  // cut between characters
      o.put(piece, len);
      i += step;
    }
  }
  // The end as far as it fits.
  for (size_t i = 0; i < endLen && o.len < o.cap; i++) out[o.len++] = kEnd[i];
  return o.len;
}

const char* QBFatalSignalName(int sig) {
  switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "SIGNAL";
  }
}

bool QBFatalArm(const char* path, const void* crashInfo) {
  size_t n = std::strlen(path);
  if (n + 1 > sizeof gHealthPathC) return false;
  std::memcpy(gHealthPathC, path, n + 1);
  gSwiftCrashInfo = crashInfo;
  return true;
}

void QBFatalInstall() {
  giveSignalStack();
  struct sigaction sa {};
  sa.sa_sigaction = onFatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, &gPrevious[sig]);
}
