/* The floor of a stock-take in the performance report: for each code of the
 * list, in order, the one durable append that stores it ("[code]1" CR LF:
 * open for appending, one write, fsync, close; the directory synced once,
 * when the file is created), and nothing else: no search, no read. The file
 * it leaves is the one a stock-take of the same distinct codes leaves.
 *
 *   append_floor FILE LIST
 *
 * Exit status 0 when every line was stored, 1 on an I/O error. */
#include <stdio.h>
#include <string.h>

#include "bench/tools/peer_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: append_floor FILE LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[2], "r");
  if (list == NULL) return 1;
  char code[160], line[170];
  while (fgets(code, sizeof code, list) != NULL) {
    code[strcspn(code, "\r\n")] = 0;
    if (code[0] == 0) continue;
    int n = snprintf(line, sizeof line, "[%s]1\r\n", code);
    if (!peer_append(argv[1], line, (size_t)n)) return 1;
  }
  fclose(list);
  return 0;
}
