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

#include "tests/unit/reliability_aiuto.h"

namespace {

namespace fs = std::filesystem;
using affidabilita::Leggi;
using affidabilita::Scrivi;

const std::string kRicevi = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

std::set<std::string> Albero(const std::string& radice) {
  std::set<std::string> out;
  for (const auto& voce : fs::recursive_directory_iterator(radice))
    out.insert(voce.path().string().substr(radice.size()));
  return out;
}

TEST(Confinamento, EveryFileTheProgramWritesIsInsideItsDirectory) {
  affidabilita::Scratch base;
  for (const char* d : {"dir", "cwd", "tmp"}) fs::create_directory(base / d);
  Scrivi(base / "dir/LETTURE.TXT", "[A1]1\r\n[B22]2.5\r\n");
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
  Scrivi(base / "s.script", script);
  const auto prima = Albero(base.Percorso());
  // TMPDIR for any scratch file of the host side.
  ::setenv("VELMO_TEST_TMPDIR_SAVED", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "", 1);
  ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
  auto e = affidabilita::Esegui({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script",
                                 "--screens", base / "screens.txt", "--trace", base / "trace.txt",
                                 "--serial-out", base / "serial.bin", "--default-password", "1234"},
                                base / "cwd");
  std::string salvato = std::getenv("VELMO_TEST_TMPDIR_SAVED");
  if (salvato.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", salvato.c_str(), 1);
  EXPECT_EQ(e.stato, 0) << e.errori;

  std::set<std::string> dopo = Albero(base.Percorso());
  std::set<std::string> attesi = prima;
  for (const char* f : {"/screens.txt", "/trace.txt", "/serial.bin"}) attesi.insert(f);
  for (const auto& p : dopo) {
    if (p.rfind("/dir/", 0) == 0) continue;
    EXPECT_TRUE(attesi.count(p)) << "created outside --dir: " << p;
  }
  EXPECT_TRUE(fs::is_empty(base / "cwd"));
  EXPECT_TRUE(fs::is_empty(base / "tmp"));
  // The terminal's own names, all of them plain 8.3 names.
  std::set<std::string> nomi;
  for (const auto& voce : fs::directory_iterator(base / "dir")) nomi.insert(voce.path().filename());
  for (const char* atteso : {"LETTURE.TXT", "INUTILE.000", "KEYLOCK.TXT", "RITARDO.TXT", "FINEREC.TXT"})
    EXPECT_TRUE(nomi.count(atteso)) << atteso;
  for (const auto& n : nomi) EXPECT_LE(n.size(), 12u) << n;
  EXPECT_FALSE(nomi.count("TMP.TXT"));
  EXPECT_FALSE(nomi.count("LETTURE1.TXT"));
  EXPECT_FALSE(nomi.count("KVSCARIC.TXT"));
  // The script file is as it was.
  EXPECT_EQ(Leggi(base / "s.script"), script);
}

// The local addresses of the TCP sockets listening on `porta`, from
// /proc/net/tcp and /proc/net/tcp6 ("0100007F" is 127.0.0.1).
std::vector<std::string> InAscolto(int porta) {
  std::vector<std::string> out;
  char esadecimale[8];
  std::snprintf(esadecimale, sizeof esadecimale, ":%04X", porta);
  for (const char* tabella : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(tabella);
    std::string riga;
    std::getline(f, riga);
    while (std::getline(f, riga)) {
      std::istringstream in(riga);
      std::string sl, locale, remoto, stato;
      in >> sl >> locale >> remoto >> stato;
      if (stato == "0A" && locale.size() > 5 && locale.substr(locale.size() - 5) == esadecimale)
        out.push_back(locale.substr(0, locale.size() - 5));
    }
  }
  return out;
}

TEST(Confinamento, TcpListenBindsTheLoopbackAddressOnly) {
  affidabilita::Scratch base;
  fs::create_directory(base / "dir");
  Scrivi(base / "s.script", "wait 2s\nkey #27\n");
  affidabilita::Figlio velmo, ricevi;
  velmo.Avvia({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script", "--serial",
               "tcp-listen:0"},
              base / "v.out", base / "v.err");
  ricevi.Avvia({kRicevi, "frame", "--serial", "tcp-listen:0", "--out", base / "pc.txt"}, base / "r.out",
               base / "r.err");
  for (auto* f : {&velmo, &ricevi}) {
    std::string dove = f->AttendiMessaggio("tcp-listen 127.0.0.1:");
    ASSERT_FALSE(dove.empty()) << Leggi(f->errori);
    int porta = std::atoi(dove.c_str());
    ASSERT_GT(porta, 0);
    std::vector<std::string> indirizzi = InAscolto(porta);
    ASSERT_EQ(indirizzi.size(), 1u) << "port " << porta;
    EXPECT_EQ(indirizzi[0], "0100007F");
  }
  EXPECT_EQ(velmo.Attendi(20000), 0) << Leggi(velmo.errori);
}

TEST(Confinamento, APtyIsReadableAndWritableByItsUserOnly) {
  affidabilita::Scratch base;
  fs::create_directory(base / "dir");
  Scrivi(base / "s.script", "wait 2s\nkey #27\n");
  affidabilita::Figlio velmo, ricevi;
  velmo.Avvia({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script", "--serial", "pty"},
              base / "v.out", base / "v.err");
  ricevi.Avvia({kRicevi, "frame", "--serial", "pty", "--out", base / "pc.txt"}, base / "r.out",
               base / "r.err");
  for (auto* f : {&velmo, &ricevi}) {
    std::string dove = f->AttendiMessaggio("serial line: pty ");
    ASSERT_FALSE(dove.empty()) << Leggi(f->errori);
    struct stat st{};
    ASSERT_EQ(::stat(dove.c_str(), &st), 0) << dove;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << dove;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_EQ(velmo.Attendi(20000), 0) << Leggi(velmo.errori);
}

}  // namespace
