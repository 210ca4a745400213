// velmo_peak_memory PROGRAM [ARG...]: runs PROGRAM and prints its peak
// resident memory in KB and its exit status ("PEAK STATUS") on standard
// output. The tests measure through this small process because a child
// forked straight from the large test binary would report that binary's
// memory as its own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmo_peak_memory PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 2;
  std::printf("%ld %d\n", usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
