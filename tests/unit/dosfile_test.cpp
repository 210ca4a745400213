// The DOS file layer: 8.3 names inside the terminal directory, text mode,
// a rename that never replaces, the atomic replacement and the fault hook.
#include "platform/dosfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class DosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char modello[] = "/tmp/velmo-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    dir_ = modello;
    prima_ = dos::Directory();
    dos::ImpostaDirectory(dir_);
  }
  void TearDown() override {
    dos::ImpostaGuasto(nullptr);
    dos::ImpostaDirectory(prima_);
    fs::remove_all(dir_);
  }
  void Metti(const std::string& nome, const std::string& dati) {
    std::ofstream(dir_ + "/" + nome, std::ios::binary) << dati;
  }
  std::string Prendi(const std::string& nome) {
    std::ifstream in(dir_ + "/" + nome, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string LeggiTesto(const char* nome) {
    dos::File f;
    if (!f.Apri(nome, dos::Modo::Lettura)) return "<absent>";
    std::string s;
    for (int c = f.Leggi(); c != dos::FINE; c = f.Leggi()) s.push_back(static_cast<char>(c));
    return s;
  }
  std::string dir_, prima_;
};

TEST_F(DosFile, NamesArePlainEightDotThree) {
  struct Caso { const char* nome; bool valido; };
  const Caso casi[] = {
      {"LETTURE.TXT", true}, {"INUTILE.000", true}, {"A", true}, {"ABCDEFGH.XYZ", true},
      {"tmp.txt", true}, {"A_B-C$~!.#%&", true}, {"ABCDEFGHI.TXT", false}, {"A.TEXT", false},
      {"", false}, {".TXT", false}, {"A.", false}, {"A.B.C", false}, {"../X", false},
      {"..", false}, {"A/B", false}, {"/ETC", false}, {"A B", false}, {"A\\B", false},
  };
  for (const auto& c : casi) EXPECT_EQ(dos::NomeValido(c.nome), c.valido) << c.nome;
  EXPECT_FALSE(dos::NomeValido(nullptr));
  dos::File f;
  EXPECT_FALSE(f.Apri("../ESCE.TXT", dos::Modo::Scrittura));
  EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path() / "ESCE.TXT"));
}

TEST_F(DosFile, TextModeReadDropsCrAndStopsAtEof) {
  struct Caso { std::string disco, visto; };
  const Caso casi[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"a\rb\r\r\n", "ab\n"},
      {"a\nb\x1A" "c\n", "a\nb"},
      {"\x1A", ""},
  };
  for (const auto& c : casi) {
    Metti("T.TXT", c.disco);
    EXPECT_EQ(LeggiTesto("T.TXT"), c.visto);
  }
  EXPECT_EQ(LeggiTesto("NONE.TXT"), "<absent>");
}

TEST_F(DosFile, ReadAcrossBufferBoundaries) {
  std::string disco, visto;
  for (int i = 0; i < 30000; ++i) {
    std::string riga = "[" + std::to_string(i) + "]1";
    disco += riga + "\r\n";
    visto += riga + "\n";
  }
  Metti("GRANDE.TXT", disco);
  EXPECT_EQ(LeggiTesto("GRANDE.TXT"), visto);
}

TEST_F(DosFile, WriteTurnsLfIntoCrLf) {
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("W.TXT", dos::Modo::Scrittura));
    f.Scrivi('a');
    f.Scrivi('\n');
    f.ScriviTesto("[1]2\n\n");
    f.Stampa("%s;%d\n", "x", 7);
    EXPECT_EQ(f.Leggi(), dos::FINE);  // nothing to read on a file open for writing
    EXPECT_TRUE(f.Chiudi(true));
  }
  EXPECT_EQ(Prendi("W.TXT"), "a\r\n[1]2\r\n\r\nx;7\r\n");
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("W.TXT", dos::Modo::Aggiunta));
    std::string lungo(200000, 'z');
    lungo += "\n";
    EXPECT_TRUE(f.ScriviBytes(lungo.data(), lungo.size()));
  }
  std::string atteso = "a\r\n[1]2\r\n\r\nx;7\r\n" + std::string(200000, 'z') + "\r\n";
  EXPECT_EQ(Prendi("W.TXT"), atteso);
}

TEST_F(DosFile, RenameNeverReplaces) {
  Metti("A.TXT", "a");
  Metti("B.TXT", "b");
  EXPECT_FALSE(dos::Rinomina("A.TXT", "B.TXT"));
  EXPECT_EQ(Prendi("A.TXT"), "a");
  EXPECT_EQ(Prendi("B.TXT"), "b");
  EXPECT_FALSE(dos::Rinomina("MANCA.TXT", "C.TXT"));
  EXPECT_FALSE(dos::Esiste("C.TXT"));
  EXPECT_TRUE(dos::Rinomina("A.TXT", "C.TXT"));
  EXPECT_FALSE(dos::Esiste("A.TXT"));
  EXPECT_EQ(Prendi("C.TXT"), "a");
  EXPECT_EQ(dos::Dimensione("C.TXT"), 1);
  EXPECT_EQ(dos::Dimensione("A.TXT"), -1);
  EXPECT_TRUE(dos::Rimuovi("C.TXT"));
  EXPECT_FALSE(dos::Rimuovi("C.TXT"));
}

TEST_F(DosFile, ReplaceTakesTheNameAtomically) {
  Metti("TMP.TXT", "nuovo");
  Metti("LETTURE.TXT", "vecchio");
  EXPECT_TRUE(dos::Sostituisci("TMP.TXT", "LETTURE.TXT"));
  EXPECT_EQ(Prendi("LETTURE.TXT"), "nuovo");
  EXPECT_FALSE(dos::Esiste("TMP.TXT"));
}

bool g_guastoScrittura(dos::Passo passo, const char*) { return passo == dos::Passo::Scrittura; }
bool g_guastoTutto(dos::Passo, const char*) { return true; }

TEST_F(DosFile, FaultHookFailsLikeAFullDisk) {
  dos::ImpostaGuasto(g_guastoScrittura);
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("W.TXT", dos::Modo::Scrittura));
    EXPECT_TRUE(f.ScriviTesto("abc\n"));  // still in the buffer
    errno = 0;
    EXPECT_FALSE(f.Chiudi());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(f.Errore());
  }
  EXPECT_EQ(Prendi("W.TXT"), "");
  dos::ImpostaGuasto(g_guastoTutto);
  dos::File g;
  EXPECT_FALSE(g.Apri("X.TXT", dos::Modo::Scrittura));
  EXPECT_FALSE(dos::Esiste("X.TXT"));
  EXPECT_FALSE(dos::Rinomina("W.TXT", "Y.TXT"));
  EXPECT_FALSE(dos::Sostituisci("W.TXT", "Y.TXT"));
  EXPECT_FALSE(dos::Rimuovi("W.TXT"));
  EXPECT_TRUE(dos::Esiste("W.TXT"));
  // Reads fail too, as on a failing disk.
  errno = 0;
  EXPECT_FALSE(g.Apri("W.TXT", dos::Modo::Lettura));
  EXPECT_EQ(errno, EIO);
}

}  // namespace

// Names that are no plain file of the directory, opened with openat2 and,
// as on a kernel without it, with openat and O_NOFOLLOW: refused, never
// followed or waited on; a file written anew replaces a hard link's name
// without writing through it; the end message says what the name is.
TEST_F(DosFile, NamesThatAreNoPlainFileAreRefusedWithAndWithoutOpenat2) {
  for (bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "openat with O_NOFOLLOW");
    dos::UsaOpenat2(openat2);
    const std::string fuori = dir_ + ".outside";
    std::ofstream(fuori) << "outside";
    Metti("R.TXT", "plain");
    fs::remove_all(dir_ + "/L.TXT");
    fs::remove_all(dir_ + "/F.TXT");
    fs::remove_all(dir_ + "/D.TXT");
    fs::remove_all(dir_ + "/H.TXT");
    fs::create_symlink(fuori, dir_ + "/L.TXT");
    ASSERT_EQ(::mkfifo((dir_ + "/F.TXT").c_str(), 0600), 0);
    fs::create_directory(dir_ + "/D.TXT");
    fs::create_hard_link(fuori, dir_ + "/H.TXT");

    struct Caso {
      const char* nome;
      bool lettura, aggiunta, scrittura;
      const char* cosa;  // what the end message says; nullptr: nothing refused
    };
    const Caso casi[] = {
        {"L.TXT", false, false, false, "is a symbolic link, not a file"},
        {"F.TXT", false, false, false, "is a FIFO (named pipe), not a file"},
        {"D.TXT", false, false, false, "is a directory, not a file"},
        {"H.TXT", true, false, true, "has 1 other hard link"},
        {"R.TXT", true, true, true, nullptr},
    };
    for (const auto& c : casi) {
      SCOPED_TRACE(c.nome);
      dos::File f;
      EXPECT_EQ(f.Apri(c.nome, dos::Modo::Lettura), c.lettura);
      f.Chiudi();
      EXPECT_EQ(f.Apri(c.nome, dos::Modo::Aggiunta), c.aggiunta);
      if (!c.aggiunta && c.cosa != nullptr) {
        dos::FissaMotivoFine(c.nome);
        EXPECT_NE(dos::MotivoFine(c.nome).find(std::string(c.nome) + " in " + dir_ + " " + c.cosa), std::string::npos)
            << dos::MotivoFine(c.nome);
      }
      f.Chiudi();
      if (c.scrittura) {
        // Written anew: a new file of that name, never through a link.
        ASSERT_TRUE(f.Apri(c.nome, dos::Modo::Scrittura));
        EXPECT_TRUE(f.ScriviTesto("new\n"));
        EXPECT_TRUE(f.Chiudi(true));
        EXPECT_EQ(Prendi(c.nome), "new\r\n");
      } else {
        EXPECT_FALSE(f.Apri(c.nome, dos::Modo::Scrittura));
      }
    }
    EXPECT_EQ(Prendi("../" + fs::path(fuori).filename().string()), "outside");
    // Renames and removals touch plain files only.
    EXPECT_FALSE(dos::Rimuovi("L.TXT"));
    EXPECT_FALSE(dos::Rinomina("F.TXT", "G.TXT"));
    EXPECT_FALSE(dos::Sostituisci("R.TXT", "D.TXT"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/L.TXT"));
    EXPECT_TRUE(fs::is_fifo(dir_ + "/F.TXT"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/D.TXT"));
    EXPECT_FALSE(dos::Esiste("L.TXT"));
    EXPECT_EQ(dos::Dimensione("F.TXT"), -1);
    fs::remove(fuori);
  }
  dos::UsaOpenat2(true);
}

TEST_F(DosFile, ADirectoryIsLockedByOneHolderAtATime) {
  ASSERT_TRUE(dos::BloccaDirectory(nullptr));
  // Another open of the same directory (as another program would make) is
  // refused while the first holds it, and names the holder.
  pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) {
    dos::ImpostaDirectory(dir_);
    std::string errore;
    bool preso = dos::BloccaDirectory(&errore);
    _exit(!preso && errore.find("is in use by process " + std::to_string(getppid())) != std::string::npos ? 0 : 1);
  }
  int stato = 0;
  waitpid(figlio, &stato, 0);
  EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
}
