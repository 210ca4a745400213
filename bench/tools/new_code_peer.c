/* The peer of a stored new code in the performance report: the least that a
 * durable stored reading needs, and nothing else, in plain C. For each code:
 * one read of the readings file in 64 KiB blocks, searching "[code]" with
 * memmem; when it is not there, open the file for appending, one write of
 * "[code]1" CR LF, fsync, close (and, when the append created the file,
 * fsync the directory too, so that the new name is on disk).
 *
 *   new_code_peer FILE CODE            one code
 *   new_code_peer FILE --codes LIST    every line of LIST, in order
 *
 * Exit status 0 when every code was stored or found, 1 on an I/O error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/tools/peer_files.h"

enum { BLOCK = 65536 };

/* 1 when "[code]" occurs in the file, 0 when not (or no file), -1 on a read
 * error. */
static int present(const char* file, const char* sought, size_t m) {
  static char block[BLOCK + 256];
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t carry = 0;
  int result = 0;
  for (;;) {
    ssize_t n = read(fd, block + carry, BLOCK);
    if (n < 0) {
      result = -1;
      break;
    }
    if (n == 0) break;
    size_t length = carry + (size_t)n;
    if (memmem(block, length, sought, m) != NULL) {
      result = 1;
      break;
    }
    /* The last bytes may begin an occurrence that the next block ends. */
    carry = length < m - 1 ? length : m - 1;
    memmove(block, block + length - carry, carry);
  }
  close(fd);
  return result;
}

static int store(const char* file, const char* code) {
  char sought[160], line[160];
  int m = snprintf(sought, sizeof sought, "[%s]", code);
  if (m < 0 || (size_t)m >= sizeof sought) return 0;
  int p = present(file, sought, (size_t)m);
  if (p < 0) return 0;
  if (p > 0) return 1;
  int n = snprintf(line, sizeof line, "[%s]1\r\n", code);
  return peer_append(file, line, (size_t)n);
}

int main(int argc, char** argv) {
  if (argc == 3) return store(argv[1], argv[2]) ? 0 : 1;
  if (argc == 4 && strcmp(argv[2], "--codes") == 0) {
    FILE* list = fopen(argv[3], "r");
    if (list == NULL) return 1;
    char code[160];
    while (fgets(code, sizeof code, list) != NULL) {
      code[strcspn(code, "\r\n")] = 0;
      if (code[0] != 0 && !store(argv[1], code)) return 1;
    }
    fclose(list);
    return 0;
  }
  fprintf(stderr, "usage: new_code_peer FILE CODE | new_code_peer FILE --codes LIST\n");
  return 2;
}
