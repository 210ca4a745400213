/* What the report's C peers share: a durable append, and the durable
 * directory entry of a file just created or renamed. */
#pragma once
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* Syncs the directory that holds `file`. 1 when it is on disk. */
static inline int peer_sync_directory(const char* file) {
  char dir[4096];
  const char* bar = strrchr(file, '/');
  size_t n = bar == NULL ? 0 : (size_t)(bar - file) + 1;
  if (n >= sizeof dir) return 0;
  memcpy(dir, file, n);
  strcpy(dir + n, ".");
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int ok = d >= 0 && fsync(d) == 0;
  if (d >= 0) close(d);
  return ok;
}

/* Opens `file` for appending (creating it, and then syncing its directory,
 * when missing), writes `n` bytes in one write, fsyncs and closes it, as a
 * stored reading is written. 1 when it is on disk. */
static inline int peer_append(const char* file, const char* bytes, size_t n) {
  int created = 0;
  int fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = 1;
  }
  if (fd < 0) return 0;
  int ok = write(fd, bytes, n) == (ssize_t)n && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok && (!created || peer_sync_directory(file));
}
