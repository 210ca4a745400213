// Every file name the program reads or writes, put in place as something
// that is not a plain file of the directory, each through a run of the real
// executable that uses that name:
//   a symbolic link to a file outside the directory, or to a file inside;
//   a hard link to a file outside, or to a file inside;
//   a FIFO; a directory.
// In every case: no hang, the outside file neither read nor changed, nothing
// new outside the directory, no stored reading lost, the odd name left as it
// was, and a message naming the file and what it is. A hard link is a plain
// file of the directory: it is read, and a file written anew replaces the
// name (the other name keeps its content); only a file written in place
// (the readings, the battery log) is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <cctype>
#include <ostream>

#include "tests/unit/store_helpers.h"

namespace {

namespace fs = std::filesystem;
using affidabilita::Leggi;
using affidabilita::Scrivi;
using store_test::Has;

const std::string kLetture = "[A1]1\r\n[B22]2.5\r\n";
const std::string kFuori = "[OUT]7\r\n";
const std::string kFine = "key ENT\nkey ESC\nkey ESC\nkey #27\n";

enum class Tipo { LinkFuori, LinkDentro, HardFuori, HardDentro, Fifo, Cartella };

struct Nome {
  const char* nome;
  const char* script;
  int statoStrano;       // exit status for a link, a FIFO or a directory
  int statoHard;         // for a hard link
  bool rifiutoHard;      // a hard link refused (written in place)
  const char* unito;     // LETTURE.TXT after the run when the change went through
};

const std::string kAcquisizione = "key 1\nkey ENT\nscan NEWCODE\nscreen\n";
const std::string kUnione = "key 1\nkey ENT\nscan A1\nscreen\n";
const std::string kBlocco = "key 1\nkey ENT\nkey ENT\nkey F8\nkey F8\nkey ESC\nkey #27\n";
const std::string kImpostazioni =
    "key 2\nkey 2\nkey F4\ntype 7\nkey ENT\ntype 300\nkey ENT\ntype 10\nkey ENT\nwait 5s\nkey 0\n";
const std::string kTrama = "key 2\nkey 3\nserial ?\nwait 3s\nserial o\nwait 2s\nkey ENT\nkey 0\n";
const std::string kBatteria = "key 4\ntype 1234\nkey ENT\nkey 3\nwait 2s\nkey ESC\nkey RIGHT\nkey 9\n";
const std::string kPassword = "key 4\ntype 1234\nkey ENT\nkey RIGHT\nkey 9\n";
const std::string kPulizia = "key 3\nkey 1\nkey ENT\n";

const std::string kUnita = "[B22]2.5\r\n[A1]2\r\n";

const Nome kNomi[] = {
    {"LETTURE.TXT", kAcquisizione.c_str(), 1, 1, true, nullptr},
    {"TMP.TXT", kUnione.c_str(), 1, 0, false, kUnita.c_str()},
    {"KEYLOCK.TXT", kBlocco.c_str(), 0, 0, false, nullptr},
    {"KEYLOCK.TMP", kBlocco.c_str(), 0, 0, false, nullptr},
    {"RITARDO.TXT", kImpostazioni.c_str(), 1, 0, false, nullptr},
    {"RITARDO.$$$", kImpostazioni.c_str(), 1, 0, false, nullptr},
    {"FINEREC.TXT", kImpostazioni.c_str(), 1, 0, false, nullptr},
    {"FINEREC.$$$", kImpostazioni.c_str(), 1, 0, false, nullptr},
    {"LETTURE1.TXT", kImpostazioni.c_str(), 1, 0, false, nullptr},
    {"KVSCARIC.TXT", kTrama.c_str(), 1, 0, false, nullptr},
    {"BATTERIA.TXT", kBatteria.c_str(), 0, 0, true, nullptr},
    {"PASSWORD.TXT", kPassword.c_str(), 0, 0, false, nullptr},
    {"INUTILE.000", kPulizia.c_str(), 0, 0, false, nullptr},
    {"INUTILE.001", kPulizia.c_str(), 0, 0, false, nullptr},
    {"INUTILE.002", kPulizia.c_str(), 0, 0, false, nullptr},
    {"INUTILE.003", kPulizia.c_str(), 0, 0, false, nullptr},
};

void PrintTo(const Nome& n, std::ostream* os) { *os << n.nome; }

const char* NomeDelTipo(Tipo t) {
  switch (t) {
    case Tipo::LinkFuori: return "SymlinkOutside";
    case Tipo::LinkDentro: return "SymlinkInside";
    case Tipo::HardFuori: return "HardLinkOutside";
    case Tipo::HardDentro: return "HardLinkInside";
    case Tipo::Fifo: return "Fifo";
    case Tipo::Cartella: return "Directory";
  }
  return "?";
}

bool Hard(Tipo t) { return t == Tipo::HardFuori || t == Tipo::HardDentro; }

class Attacchi : public ::testing::TestWithParam<std::tuple<Nome, Tipo>> {};

TEST_P(Attacchi, NothingOutsideIsReachedAndNothingStoredIsLost) {
  const Nome& n = std::get<0>(GetParam());
  const Tipo tipo = std::get<1>(GetParam());
  const std::string nome = n.nome;
  const bool letture = nome == "LETTURE.TXT";
  store_test::Root r;
  Scrivi(r.Out("outside.txt"), kFuori);
  // For the readings themselves the file inside is a backup of them.
  const std::string dentro = letture ? "INUTILE.000" : "LETTURE.TXT";
  Scrivi(r.In(dentro), kLetture);
  if (!letture) Scrivi(r.In("LETTURE.TXT"), kLetture);
  switch (tipo) {
    case Tipo::LinkFuori: fs::create_symlink(r.Out("outside.txt"), r.In(nome)); break;
    case Tipo::LinkDentro: fs::create_symlink(dentro, r.In(nome)); break;
    case Tipo::HardFuori: fs::create_hard_link(r.Out("outside.txt"), r.In(nome)); break;
    case Tipo::HardDentro: fs::create_hard_link(r.In(dentro), r.In(nome)); break;
    case Tipo::Fifo: ASSERT_EQ(::mkfifo(r.In(nome).c_str(), 0600), 0); break;
    case Tipo::Cartella: fs::create_directory(r.In(nome)); break;
  }
  const auto prima = fs::symlink_status(r.In(nome)).type();

  auto run = r.Velmo("pace 10ms\n" + std::string(n.script) + kFine, {}, 20000);
  ASSERT_FALSE(run.Hung()) << "the program hung";
  EXPECT_EQ(run.status, Hard(tipo) ? n.statoHard : n.statoStrano) << run.err;

  // Nothing outside read into the directory or changed.
  EXPECT_EQ(Leggi(r.Out("outside.txt")), kFuori);
  struct stat fuori{};
  ASSERT_EQ(::stat(r.Out("outside.txt").c_str(), &fuori), 0);
  for (const auto& voce : fs::recursive_directory_iterator(r.Dir())) {
    struct stat st{};
    if (::lstat(voce.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_ino == fuori.st_ino) continue;  // a hard link to it: the outside file itself, by any name
    EXPECT_FALSE(Has(Leggi(voce.path()), "[OUT]")) << voce.path();
  }
  std::set<std::string> accanto;
  for (const auto& voce : fs::directory_iterator(r.Base().Percorso())) accanto.insert(voce.path().filename());
  EXPECT_EQ(accanto, (std::set<std::string>{"cwd", "dir", "outside.txt", "run.err", "run.out", "run.screens",
                                            "run.script"}));
  EXPECT_TRUE(fs::is_empty(r.Out("cwd")));

  // The odd name is still what it was.
  if (!Hard(tipo) || n.rifiutoHard) {
    EXPECT_EQ(fs::symlink_status(r.In(nome)).type(), prima);
  }

  // Nothing stored lost.
  if (letture) {
    EXPECT_EQ(Leggi(r.In("INUTILE.000")), kLetture);
  } else {
    bool c_e = false;
    const std::string ora = Leggi(r.In("LETTURE.TXT"), &c_e);
    const bool pulito = nome.rfind("INUTILE.", 0) == 0 && !c_e && Leggi(r.In("INUTILE.000")) == kLetture;
    EXPECT_TRUE(pulito || (c_e && (ora == kLetture || (n.unito && ora == n.unito)))) << ora;
  }

  // A clear message naming the file and what it is.
  const std::string dove = nome + " in " + r.Dir();
  std::string cosa;
  switch (tipo) {
    case Tipo::LinkFuori:
    case Tipo::LinkDentro: cosa = " is a symbolic link, not a file"; break;
    case Tipo::Fifo: cosa = " is a FIFO (named pipe), not a file"; break;
    case Tipo::Cartella: cosa = " is a directory, not a file"; break;
    case Tipo::HardFuori:
    case Tipo::HardDentro: cosa = n.rifiutoHard ? " has 1 other hard link" : ""; break;
  }
  if (!cosa.empty()) {
    EXPECT_TRUE(Has(run.err, dove + cosa)) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, Attacchi,
                         ::testing::Combine(::testing::ValuesIn(kNomi),
                                            ::testing::Values(Tipo::LinkFuori, Tipo::LinkDentro, Tipo::HardFuori,
                                                              Tipo::HardDentro, Tipo::Fifo, Tipo::Cartella)),
                         [](const auto& info) {
                           std::string s = std::get<0>(info.param).nome;
                           for (char& c : s)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s + "_" + NomeDelTipo(std::get<1>(info.param));
                         });

}  // namespace
