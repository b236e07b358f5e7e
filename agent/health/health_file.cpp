/*
 * Opens the health file for one append; the type is checked on the open descriptor, not on the
 * path.
 */
#include "health/health_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int QBHealthFileOpen(const char* path) {
  int fd = open(path, O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}
