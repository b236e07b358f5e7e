#include "net/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/env.h"
#include "platform/core_seam.h"

namespace {

constexpr const char* kTemporaryMark = ".qbtmp-";

// Allocated and never freed, like the object in ops(), so both stay usable while static objects
// are being destroyed at exit.
std::mutex& opsLock() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<QBNetFileOps>& ops() {
  static auto* o = new std::optional<QBNetFileOps>();
  return *o;
}

// Takes the error number as an argument, so it is captured before the string work here can change
// errno.
std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

std::optional<std::string> removeOnDisk(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return failure("could not remove the file", errno);
}

}  // namespace

std::string QBNetFilePath(const std::string& name) {
  std::string dir = QBHomeDir() + "/Library/Application Support/quobel";
  // An error here is not returned; it shows up when the file itself is opened or created.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/" + name;
}

std::optional<std::string> QBWriteFileWholeOnDisk(const std::string& path, const std::string& bytes) {
  // The writer's process id in the name tells a stale temporary (its writer
  // was killed) from one being written now.
  std::string tmp = path + kTemporaryMark + std::to_string(::getpid()) + "-XXXXXX";
  // mkstemp replaces the X's inside tmp, so the later rename and unlink use the real name. It
  // creates the file for its owner only, which the fchmod widens.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failure("could not create a temporary file", errno);
  ::fchmod(fd, 0644);
  size_t off = 0;
  while (off < bytes.size()) {
    // A write may take only part of the data; the loop goes on from off until all bytes are out.
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands for it. The number is saved before
      // close and unlink can overwrite it.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return failure("could not write the file", e);
    }
    off += size_t(n);
  }
  // The contents reach the disk before the name points at them.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure("could not flush the file", e);
  }
  // Some file systems report a delayed write error only at close, so the rename waits for its
  // result.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return failure("could not close the file", e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return failure("could not replace the file", e);
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // Flushing the directory makes the rename itself survive a power loss. By now the new contents
  // are in place, so a failure here does not fail the write.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

std::optional<std::string> QBWriteFileWhole(const std::string& path, const std::string& bytes) {
  std::function<std::optional<std::string>(const std::string&, const std::string&)> write;
  {
    // The function is copied under the lock and called after it, so a slow or failing replacement
    // never runs with opsLock held.
    std::lock_guard g(opsLock());
    if (ops() && ops()->write) write = ops()->write;
  }
  return write ? write(path, bytes) : QBWriteFileWholeOnDisk(path, bytes);
}

std::optional<std::string> QBRemoveFile(const std::string& path) {
  std::function<std::optional<std::string>(const std::string&)> remove;
  {
    std::lock_guard g(opsLock());
    if (ops() && ops()->remove) remove = ops()->remove;
  }
  return remove ? remove(path) : removeOnDisk(path);
}

std::optional<std::string> QBReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() tells a read error from the normal end of the file, so partial contents are not returned
  // as if they were whole.
  if (in.bad()) return std::nullopt;
  return bytes;
}

QBStartupFile QBReadStartupFile(const std::string& path, int64_t limit) {
  using State = QBStartupFile::State;
  QBStartupFile f;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    f.state = errno == ENOENT ? State::missing : State::unreadable;
    return f;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    f.state = State::unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    f.state = State::notRegular;
  } else if (st.st_size > limit) {
    f.state = State::tooLarge;
  } else {
    // Read one byte past the bound: a file that grew since fstat is too large too.
    f.bytes.resize(size_t(st.st_size) + 1);
    size_t got = 0;
    f.state = State::read;
    for (;;) {
      if (got == f.bytes.size()) {
        if (int64_t(got) > limit) {
          f.state = State::tooLarge;
          break;
        }
        f.bytes.resize(std::min<size_t>(got * 2, size_t(limit) + 1));
      }
      ssize_t n = ::read(fd, f.bytes.data() + got, f.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        f.state = State::unreadable;
        break;
      }
      if (n == 0) break;
      got += size_t(n);
    }
    if (f.state == State::read)
      f.bytes.resize(got);
    else
      f.bytes.clear();
  }
  ::close(fd);
  return f;
}

std::optional<std::string> QBSetAsideFile(const std::string& path) {
  std::string base = path + ".unusable-" + std::to_string(QBEpochMs());
  for (int i = 1; i <= 9; ++i) {
    std::string target = i == 1 ? base : base + "-" + std::to_string(i);
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0) continue;  // never over another set-aside file
    if (::rename(path.c_str(), target.c_str()) == 0) return std::nullopt;
    return failure("could not set the file aside", errno);
  }
  return std::string("could not set the file aside: every name is taken");
}

int QBNetRemoveStaleTemporaries() {
  std::string dir = std::filesystem::path(QBNetFilePath("x")).parent_path().string();
  int removed = 0;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    size_t mark = name.find(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) {
      // Earlier builds named them <file>.XXXXXX, without a writer: those
      // left for a minute are stale.
      for (const char* ours : {"fixtures.txt.", "patches.json.", "recording."}) {
        size_t n = std::strlen(ours);
        struct stat st{};
        // Matches for example "fixtures.txt.aB3xYz", 13 + 6 characters. lstat does not follow
        // links, so a symbolic link fails the regular file test and stays.
        if (name.size() == n + 6 && name.compare(0, n, ours) == 0 &&
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", n) ==
                std::string::npos &&
            ::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_mtime + 60 < ::time(nullptr) && ::unlink(entry.path().c_str()) == 0)
          removed++;
      }
      continue;
    }
    // <file>.qbtmp-<pid>-XXXXXX, of a writer that no longer runs.
    std::string rest = name.substr(mark + std::strlen(kTemporaryMark));
    size_t dash = rest.find('-');
    // Six characters must follow the dash: "412-aB3xYz" has its dash at 3 and a size of 10.
    if (dash == std::string::npos || dash == 0 || rest.size() != dash + 7) continue;
    std::string pidText = rest.substr(0, dash);
    // Nine digits at most keep both stol and pid_t in range.
    if (pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9) continue;
    pid_t pid = pid_t(std::stol(pidText));
    // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
    // another user's process, means it may still run. This process's own id counts as stale, so
    // call this before its first write.
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      struct stat st{};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          ::unlink(entry.path().c_str()) == 0)
        removed++;
    }
  }
  return removed;
}

bool QBFileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void QBSetNetFileOpsForTesting(std::optional<QBNetFileOps> o) {
  std::lock_guard g(opsLock());
  ops() = std::move(o);
}
