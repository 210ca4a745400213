/* The peer of a merge in the performance report: the durable rewrite of the
 * readings file that a repeated code needs, in plain C. It reads the file
 * in 64 KiB blocks, writes every line but the one that starts with `OLD` to
 * TMP.TXT beside it, then the line `NEW` CR LF at the end, fsyncs TMP.TXT,
 * renames it over the file and fsyncs the directory.
 *
 *   merge_peer FILE OLD NEW     e.g. merge_peer DIR/LETTURE.TXT [801]5 [801]6
 *
 * Exit status 0 when the new file is on disk, 1 on an I/O error or when no
 * line starts with OLD. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/tools/peer_files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: merge_peer FILE OLD NEW\n");
    return 2;
  }
  const char* file = argv[1];
  int in = open(file, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  /* At least 64 KiB stay free after the last read: room for the new line. */
  size_t size = 0, capacity = 1 << 20;
  char* data = malloc(capacity);
  for (ssize_t n;;) {
    if (data == NULL) return 1;
    if (capacity - size < 65536) data = realloc(data, capacity *= 2);
    if (data == NULL) return 1;
    n = read(in, data + size, 65536);
    if (n < 0) return 1;
    if (n == 0) break;
    size += (size_t)n;
  }
  close(in);

  /* The old record: a line that starts with OLD. */
  const size_t m = strlen(argv[2]);
  size_t start = 0;
  for (;;) {
    char* hit = memmem(data + start, size - start, argv[2], m);
    if (hit == NULL) return 1;
    start = (size_t)(hit - data);
    if (start == 0 || data[start - 1] == '\n') break;
    ++start;
  }
  char* lf = memchr(data + start, '\n', size - start);
  size_t end = lf == NULL ? size : (size_t)(lf - data) + 1;

  char tmp[4096];
  const char* bar = strrchr(file, '/');
  int d = bar == NULL ? 0 : (int)(bar - file) + 1;
  snprintf(tmp, sizeof tmp, "%.*sTMP.TXT", d, file);
  unlink(tmp);
  int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return 1;
  char line[256];
  int n = snprintf(line, sizeof line, "%s\r\n", argv[3]);
  memmove(data + start, data + end, size - end);
  size -= end - start;
  memcpy(data + size, line, (size_t)n);
  size += (size_t)n;
  int ok = write(out, data, size) == (ssize_t)size && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(tmp, file) == 0 && peer_sync_directory(file);
  free(data);
  return ok ? 0 : 1;
}
