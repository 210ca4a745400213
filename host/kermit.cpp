// The hand-over as a whole, phase by phase: the private copy
// (kermit_copy.cpp), C-Kermit started on a pty of its own, the relay
// (kermit_relay.cpp) until the mode ends, and the note of what it did.
#include "host/kermit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/kermit_copy.h"
#include "host/kermit_handover.h"
#include "host/kermit_log.h"
#include "host/kermit_relay.h"
#include "host/kermit_signals.h"
#include "serial/fd_line.h"

namespace host {

using serial::PtyPair;
using serial::CreatePty;
using serial::SystemError;
using serial::Line;
using serial::MakeNonBlocking;
using namespace kermit;

namespace {

constexpr size_t kMaxNamesInNote = 20;

std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string c = (j > i ? p.substr(i, j - i) : ".") + "/" + program;
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0)
      return c;
    i = j + 1;
  }
  return "";
}

std::string Duration(uint64_t us) {
  char s[32];
  if (us % 60'000'000 == 0) std::snprintf(s, sizeof s, "%llu min", static_cast<unsigned long long>(us / 60'000'000));
  else std::snprintf(s, sizeof s, "%g s", static_cast<double>(us) / 1e6);
  return s;
}

std::string Commands(const std::string& folder) {
  return "set carrier-watch off, set flow none, set parity none, set exit warning off, "
         "set exit hangup off, set file collision reject, set transfer mode manual, "
         "set file type binary, log transactions /dev/fd/3, cd " + folder + ", "
         "disable cd, disable delete, disable host, disable dir, disable mkdir, "
         "disable rmdir, disable rename, disable copy, disable set, disable assign, "
         "disable query, disable mail, disable print, disable who, disable space, "
         "disable type, disable exit, disable enable, disable send, enable get, "
         "enable finish, disable bye, server, exit 0";
}

}  // namespace

std::string KermitLockFile(const std::string& device) {
  return "/var/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

namespace {

// The child: C-Kermit with the server's command line, its standard streams
// on /dev/null, its transaction log on descriptor 3, nothing else open, the
// default signal actions, in a session of its own that dies with `parent`.
[[noreturn]] void ExecServer(std::vector<char*>& argv, int log, pid_t parent) {
  DefaultSignalsInChild();
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  int nul = ::open("/dev/null", O_RDWR);
  ::dup2(nul, 0);
  ::dup2(nul, 1);
  ::dup2(nul, 2);
  ::dup2(log, 3);
  ::close_range(4, ~0u, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// C-Kermit (`program`) as a confined server of `folder`, on a pty of its
// own, its transaction log read through a pipe. False, with *error set, when
// it cannot be started.
bool StartServer(Handover& h, const std::string& program, const std::string& folder,
                 std::string* error) {
  PtyPair pty;
  if (!CreatePty(&pty, error)) return false;
  h.master = pty.master;
  h.slave = pty.slave;
  // The pty was free until now, so a lock naming it is stale.
  h.lock = KermitLockFile(pty.path);
  ::unlink(h.lock.c_str());

  int logPipe[2];
  if (::pipe2(logPipe, O_CLOEXEC) != 0) {
    *error = SystemError("cannot create a pipe");
    return false;
  }
  h.log = logPipe[0];
  MakeNonBlocking(h.log);

  std::string commands = Commands(folder);
  std::vector<std::string> args = {program, "-Y", "-B", "-H", "-q", "-l", pty.path,
                                   "-b", "57600", "-C", commands};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(logPipe[1]);
    *error = SystemError("cannot start " + program);
    return false;
  }
  if (pid == 0) ExecServer(argv, logPipe[1], parent);
  h.SetChild(pid);
  ::close(logPipe[1]);
  return true;
}

// What the mode did, for standard error: how it ended, what was sent and
// what was not served.
std::string EndNote(const KermitOutcome& out, int waitStatus, const std::string& program,
                    const Snapshot& snap, uint64_t idleLimit, const Line& line) {
  std::string how;
  switch (out.end) {
    case KermitEnd::Finish: how = "ended after the client's FINISH"; break;
    case KermitEnd::Esc: how = "was ended with ESC at the terminal"; break;
    case KermitEnd::Idle:
      how = "was ended: no byte from the client for " + Duration(idleLimit);
      break;
    case KermitEnd::Signal: how = std::string("was ended by ") + SignalName(out.signal); break;
    default:
      if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 127)
        how = "could not be started (" + program + ")";
      else if (WIFEXITED(waitStatus))
        how = "ended with status " + std::to_string(WEXITSTATUS(waitStatus));
      else
        how = "was ended by signal " + std::to_string(WTERMSIG(waitStatus));
      break;
  }
  std::string note = "Kermit server on " + line.Description() + " " + how;
  if (out.sent.empty()) {
    note += "; no file was sent";
  } else {
    note += "; sent";
    for (const auto& n : out.sent) note += " " + n;
  }
  if (!snap.leftOut.empty()) {
    note += "; not served:";
    for (size_t i = 0; i < snap.leftOut.size() && i < kMaxNamesInNote; ++i)
      note += (i ? ", " : " ") + Shown(snap.leftOut[i].first) + " (" + snap.leftOut[i].second + ")";
    if (snap.leftOut.size() > kMaxNamesInNote)
      note += " and " + std::to_string(snap.leftOut.size() - kMaxNamesInNote) + " more";
  }
  return note;
}

}  // namespace

KermitOutcome ServeKermit(Line& line, int directory, const KermitOptions& o) {
  KermitOutcome out;
  if (KermitStatus none; o.turn && o.turn(none, false)) {
    out.end = KermitEnd::Esc;
    out.note = "Kermit server on " + line.Description() + " not started: ESC at the terminal";
    return out;
  }
  const std::string program = FindProgram(o.program);
  if (program.empty()) {
    out.note = "C-Kermit is not installed (no " + o.program +
               " command was found), so the Kermit server mode ended at once; install the "
               "Debian package ckermit to serve the terminal's files over the line";
    return out;
  }
  auto Fail = [&](const std::string& why) {
    out.note = "Kermit server mode: " + why;
    return out;
  };

  // Everything the hand-over makes from here on (signal handlers, the
  // private copy, the pty and its lock, the child, the log) is undone by `h`
  // on every way out.
  Handover h;
  h.base = BaseOf(o.base);
  RemoveOrphanSnapshots(h.base);
  std::string error;
  if (!InstallSignals(&error)) return Fail(error);
  h.SignalsInstalled();
  Snapshot snap;
  const std::string folder = MakePrivateCopy(h.base, directory, o, &snap, &h.name, &error);
  if (folder.empty()) return Fail(error);
  if (!StartServer(h, program, folder, &error)) return Fail(error);

  LogReader log(snap.served);
  Relay relay(h, line, o, log);
  int waitStatus = 0;
  out.end = relay.Run(&out.signal, &waitStatus);
  if (out.end == KermitEnd::Finish || out.end == KermitEnd::Other) relay.LastPacket();
  h.StopChild();
  relay.RestOfLog();
  out.sent = log.sent;
  h.Close();
  out.note = EndNote(out, waitStatus, program, snap, o.idleLimit, line);
  return out;
}

}  // namespace host
