// A preloaded library for the tests: every other fsync() of the process fails
// with EINTR, as a sync broken off by a signal does (on a network or FUSE
// file system), before the real call is made; the one after it is the real
// call. The program under test must make the sync again.
//   LD_PRELOAD=libvelmo_fsync_eintr.so velmo ...
#include <dlfcn.h>
#include <errno.h>

namespace {

using Fsync = int (*)(int);

Fsync Real() {
  static Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real;
}

unsigned g_calls = 0;

}  // namespace

extern "C" int fsync(int fd) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return Real()(fd);
}
