// Confinement of the program on the PC:
//  - a run through every part that writes files (acquisition, export, both
//    downloads with the settings screen, the framed transfer, clearing, the
//    Tools) creates and changes files only inside --dir: its working
//    directory, HOME and TMPDIR are empty directories beside it, and after
//    the run they are still empty and nothing else appeared;
//  - tcp-listen binds the loopback address only (velmo and velmo-receive);
//  - a pty is created readable and writable by its user only.
// (The Kermit server's refusal of links leading outside the directory is
// covered by the Kermit tests with a real C-Kermit client.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/unit/reliability_support.h"

namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kVelmoReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.insert(entry.path().string().substr(root.size()));
  return out;
}

TEST(Confinement, EveryFileTheProgramWritesIsInsideItsDirectory) {
  test::ScratchDir base;
  for (const char* d : {"dir", "cwd", "tmp"}) fs::create_directory(base / d);
  WriteFile(base / "dir/LETTURE.TXT", "[A1]1\r\n[B22]2.5\r\n");
  const std::string script =
      "pace 10ms\n"
      // acquisition: a new code, a repeat, a typed quantity, a manual code,
      // a change, a deletion, the keyboard lock set and cleared
      "key 1\nkey ENT\nscan C333\nscan A1\ntype 4\nkey ENT\nkey F2\ntype D4444\nkey ENT\n"
      "key F3\nkey ENT\ntype 9\nkey ENT\nkey F1\nkey 1\nkey ENT\nkey F8\nkey F8\nkey F8\nkey F8\nkey ESC\n"
      // raw download with new settings, then no clearing
      "key 2\nkey 2\nkey F4\ntype 7\nkey ENT\ntype 300\nkey ENT\ntype 10\nkey ENT\nwait 5s\nkey 0\n"
      // framed transfer accepted by the PC, then no clearing
      "key 2\nkey 3\nserial ?\nwait 3s\nserial o\nwait 2s\nkey ENT\nkey 0\n"
      // Kermit hand-over (no client on a script line), then clearing confirmed
      "key 2\nkey 1\nwait 3s\nkey 1\nkey ENT\n"
      // a new reading, then the Tools: barcode analysis, file chooser sends,
      // clock screen, and the exit
      "key 1\nscan E55555\nkey ESC\n"
      "key 4\ntype 1234\nkey ENT\nkey 1\nscan F6\nkey ESC\nkey 2\nkey 3\nwait 5s\n"
      "key 6\nkey 6\nkey ESC\nkey RIGHT\nkey 9\n";
  WriteFile(base / "s.script", script);
  const auto before = Tree(base.Path());
  // TMPDIR for any scratch file of the host side.
  ::setenv("VELMO_TEST_TMPDIR_SAVED", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "", 1);
  ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
  auto e = test::Run({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script",
                                 "--screens", base / "screens.txt", "--trace", base / "trace.txt",
                                 "--serial-out", base / "serial.bin", "--default-password", "1234"},
                                base / "cwd");
  std::string saved = std::getenv("VELMO_TEST_TMPDIR_SAVED");
  if (saved.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(e.status, 0) << e.err;

  std::set<std::string> after = Tree(base.Path());
  std::set<std::string> expected = before;
  for (const char* f : {"/screens.txt", "/trace.txt", "/serial.bin"}) expected.insert(f);
  for (const auto& p : after) {
    if (p.rfind("/dir/", 0) == 0) continue;
    EXPECT_TRUE(expected.count(p)) << "created outside --dir: " << p;
  }
  EXPECT_TRUE(fs::is_empty(base / "cwd"));
  EXPECT_TRUE(fs::is_empty(base / "tmp"));
  // The terminal's own names, all of them plain 8.3 names.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(base / "dir")) names.insert(entry.path().filename());
  for (const char* name : {"LETTURE.TXT", "INUTILE.000", "KEYLOCK.TXT", "RITARDO.TXT", "FINEREC.TXT"})
    EXPECT_TRUE(names.count(name)) << name;
  for (const auto& n : names) EXPECT_LE(n.size(), 12u) << n;
  EXPECT_FALSE(names.count("TMP.TXT"));
  EXPECT_FALSE(names.count("LETTURE1.TXT"));
  EXPECT_FALSE(names.count("KVSCARIC.TXT"));
  // The script file is as it was.
  EXPECT_EQ(ReadFile(base / "s.script"), script);
}

// The local addresses of the TCP sockets listening on `port`, from
// /proc/net/tcp and /proc/net/tcp6 ("0100007F" is 127.0.0.1).
std::vector<std::string> ListeningOn(int port) {
  std::vector<std::string> out;
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string sl, local, remote, state;
      in >> sl >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex)
        out.push_back(local.substr(0, local.size() - 5));
    }
  }
  return out;
}

TEST(Confinement, TcpListenBindsTheLoopbackAddressOnly) {
  test::ScratchDir base;
  fs::create_directory(base / "dir");
  WriteFile(base / "s.script", "wait 2s\nkey #27\n");
  test::Child velmo, receive;
  velmo.Start({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script", "--serial",
               "tcp-listen:0"},
              base / "v.out", base / "v.err");
  receive.Start({kVelmoReceive, "frame", "--serial", "tcp-listen:0", "--out", base / "pc.txt"}, base / "r.out",
               base / "r.err");
  for (auto* f : {&velmo, &receive}) {
    std::string where = f->WaitForMessage("tcp-listen 127.0.0.1:");
    ASSERT_FALSE(where.empty()) << ReadFile(f->errPath);
    int port = std::atoi(where.c_str());
    ASSERT_GT(port, 0);
    std::vector<std::string> addresses = ListeningOn(port);
    ASSERT_EQ(addresses.size(), 1u) << "port " << port;
    EXPECT_EQ(addresses[0], "0100007F");
  }
  EXPECT_EQ(velmo.Wait(20000), 0) << ReadFile(velmo.errPath);
}

TEST(Confinement, APtyIsReadableAndWritableByItsUserOnly) {
  test::ScratchDir base;
  fs::create_directory(base / "dir");
  WriteFile(base / "s.script", "wait 2s\nkey #27\n");
  test::Child velmo, receive;
  velmo.Start({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script", "--serial", "pty"},
              base / "v.out", base / "v.err");
  receive.Start({kVelmoReceive, "frame", "--serial", "pty", "--out", base / "pc.txt"}, base / "r.out",
               base / "r.err");
  for (auto* f : {&velmo, &receive}) {
    std::string where = f->WaitForMessage("serial line: pty ");
    ASSERT_FALSE(where.empty()) << ReadFile(f->errPath);
    struct stat st{};
    ASSERT_EQ(::stat(where.c_str(), &st), 0) << where;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << where;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_EQ(velmo.Wait(20000), 0) << ReadFile(velmo.errPath);
}

}  // namespace
