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
#include <vector>

#include "tests/unit/terminal_dir_support.h"

namespace fs = std::filesystem;

namespace {

// Exercises the dos:: file functions on real files in a temporary directory. Put and Contents
// handle the bytes as they lie on disk, while dos::File and ReadText go through text mode, so each
// test can compare the two views. ImpostaGuasto and UsaOpenat2 switch the layer's behaviour from
// outside, to reach failures and the second way of opening. The last tests cover names that are
// links, FIFOs or directories, and the lock on the directory, which needs a second process.
class DosFile : public TerminalDir {
 protected:
  // Reads byte by byte through text mode until dos::FINE. The value stays an int until it has been
  // compared with FINE and is narrowed to char only afterwards. Any refused open gives "<absent>",
  // not only a missing file.
  std::string ReadText(const char* name) {
    dos::File f;
    if (!f.Apri(name, dos::Modo::Lettura)) return "<absent>";
    std::string s;
    for (int c = f.Leggi(); c != dos::FINE; c = f.Leggi()) s.push_back(static_cast<char>(c));
    return s;
  }
};

TEST_F(DosFile, NamesArePlainEightDotThree) {
  struct Case { const char* name; bool valid; };
  // The limits are 8 and 3: ABCDEFGHI has nine letters and TEXT four, so both fail. A name needs
  // no extension, but a dot must have something on both sides. Lower case passes.
  const Case cases[] = {
      {"LETTURE.TXT", true}, {"INUTILE.000", true}, {"A", true}, {"ABCDEFGH.XYZ", true},
      {"tmp.txt", true}, {"A_B-C$~!.#%&", true}, {"ABCDEFGHI.TXT", false}, {"A.TEXT", false},
      {"", false}, {".TXT", false}, {"A.", false}, {"A.B.C", false}, {"../X", false},
      {"..", false}, {"A/B", false}, {"/ETC", false}, {"A B", false}, {"A\\B", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::NomeValido(c.name), c.valid) << c.name;
  EXPECT_FALSE(dos::NomeValido(nullptr));
  dos::File f;
  EXPECT_FALSE(f.Apri("../ESCE.TXT", dos::Modo::Scrittura));
  // The refused name must not have created a file one level above the directory either.
  EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path() / "ESCE.TXT"));
}

TEST_F(DosFile, TextModeReadDropsCrAndStopsAtEof) {
  struct Case { std::string disk, seen; };
  // Each CR is dropped, even one without an LF: "a\rb\r\r\n" reads as "ab\n". Byte 1A ends the
  // text, and what follows it is not seen. That literal is split in two because the c after 1A
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"a\rb\r\r\n", "ab\n"},
      {"a\nb\x1A" "c\n", "a\nb"},
      {"\x1A", ""},
  };
  for (const auto& c : cases) {
    Put("T.TXT", c.disk);
    EXPECT_EQ(ReadText("T.TXT"), c.seen);
  }
  EXPECT_EQ(ReadText("NONE.TXT"), "<absent>");
}

TEST_F(DosFile, ReadAcrossBufferBoundaries) {
  std::string disk, seen;
  // The lines add up to 288,890 bytes on disk. Their length grows with the number, so CR LF pairs
  // fall at varying offsets and some may straddle a buffer's edge.
  for (int i = 0; i < 30000; ++i) {
    std::string line = "[" + std::to_string(i) + "]1";
    disk += line + "\r\n";
    seen += line + "\n";
  }
  Put("GRANDE.TXT", disk);
  EXPECT_EQ(ReadText("GRANDE.TXT"), seen);
}

// A read that brings the bytes up to the size the open found is the last
// one made: no further read only to be told of the end. A read failing
// before that size is still an error, never the end of the file.
int g_readsOf = 0;
int g_failRead = 0;  // the read that fails (0: none)
bool CountAndFailReads(dos::Passo step, const char*) {
  return step == dos::Passo::Lettura && ++g_readsOf == g_failRead;
}

TEST_F(DosFile, TheReadThatReachesTheSizeIsTheLast) {
  struct Case { size_t bytes; int reads; };
  // The open is a step of reading too; then, up to less than one buffer,
  // one read; a buffer's worth, two (the first is not short); two and a
  // half buffers, three.
  const Case cases[] = {{1, 2}, {100, 2}, {65536, 3}, {160000, 4}};
  for (const auto& c : cases) {
    Put("T.TXT", std::string(c.bytes, 'x'));
    g_readsOf = 0;
    g_failRead = 0;
    dos::ImpostaGuasto(CountAndFailReads);
    EXPECT_EQ(ReadText("T.TXT").size(), c.bytes);
    EXPECT_EQ(g_readsOf, c.reads) << c.bytes << " bytes";
    // Each of those reads failing is an error, whatever came before it.
    for (int fail = 2; fail <= c.reads; ++fail) {
      g_readsOf = 0;
      g_failRead = fail;
      dos::File f;
      ASSERT_TRUE(f.Apri("T.TXT", dos::Modo::Lettura));
      while (f.Leggi() != dos::FINE) {
      }
      EXPECT_TRUE(f.Errore()) << c.bytes << " bytes, read " << fail;
    }
    dos::ImpostaGuasto(nullptr);
  }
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
    EXPECT_TRUE(f.Sincronizza() && f.Chiudi());
  }
  EXPECT_EQ(Contents("W.TXT"), "a\r\n[1]2\r\n\r\nx;7\r\n");
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("W.TXT", dos::Modo::Aggiunta));
    std::string longLine(200000, 'z');
    longLine += "\n";
    EXPECT_TRUE(f.ScriviBytes(longLine.data(), longLine.size()));
  }
  std::string expected = "a\r\n[1]2\r\n\r\nx;7\r\n" + std::string(200000, 'z') + "\r\n";
  EXPECT_EQ(Contents("W.TXT"), expected);
}

TEST_F(DosFile, RenameNeverReplaces) {
  Put("A.TXT", "a");
  Put("B.TXT", "b");
  EXPECT_FALSE(dos::Rinomina("A.TXT", "B.TXT"));
  EXPECT_EQ(Contents("A.TXT"), "a");
  EXPECT_EQ(Contents("B.TXT"), "b");
  EXPECT_FALSE(dos::Rinomina("MANCA.TXT", "C.TXT"));
  // A rename whose source is missing must not leave an empty target behind.
  EXPECT_FALSE(dos::Esiste("C.TXT"));
  EXPECT_TRUE(dos::Rinomina("A.TXT", "C.TXT"));
  EXPECT_FALSE(dos::Esiste("A.TXT"));
  EXPECT_EQ(Contents("C.TXT"), "a");
  EXPECT_EQ(dos::Dimensione("C.TXT"), 1);
  // -1 marks a missing file, which keeps it apart from an empty one of size 0.
  EXPECT_EQ(dos::Dimensione("A.TXT"), -1);
  EXPECT_TRUE(dos::Rimuovi("C.TXT"));
  EXPECT_FALSE(dos::Rimuovi("C.TXT"));
}

TEST_F(DosFile, ReplaceTakesTheNameAtomically) {
  Put("TMP.TXT", "new");
  Put("LETTURE.TXT", "old");
  // Unlike Rinomina, this call takes a name that is already in use; the source name is gone
  // afterwards.
  EXPECT_TRUE(dos::Sostituisci("TMP.TXT", "LETTURE.TXT"));
  EXPECT_EQ(Contents("LETTURE.TXT"), "new");
  EXPECT_FALSE(dos::Esiste("TMP.TXT"));
}

// The commit path: every sync is seen by the fault hook after it was made,
// with its result; one the hook breaks off with EINTR is made again, one it
// fails gives the hook's error; a rename whose directory sync fails says so.
std::vector<std::string> g_syncs;  // "NAME errno" for each sync the hook saw
int g_syncError = 0;               // what the hook gives the next sync (0: none)
bool SeeSyncs(dos::Passo step, const char* name) {
  if (step != dos::Passo::Sincronizzazione) return false;
  g_syncs.push_back(std::string(name) + " " + std::to_string(errno));
  if (g_syncError == 0) return false;
  errno = g_syncError;
  g_syncError = 0;
  return true;
}

TEST_F(DosFile, TheFaultHookSeesEachSyncDoneWithItsResult) {
  g_syncs.clear();
  dos::ImpostaGuasto(SeeSyncs);
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("NUOVO.TXT", dos::Modo::Aggiunta));
    ASSERT_TRUE(f.ScriviTesto("a\n"));
    g_syncError = EINTR;  // broken off by a signal: made again
    EXPECT_TRUE(f.Sincronizza());
    EXPECT_TRUE(f.Chiudi());
  }
  // The file twice (the first broken off), then the new name in the directory.
  EXPECT_EQ(g_syncs, (std::vector<std::string>{"NUOVO.TXT 0", "NUOVO.TXT 0", ". 0"}));
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("NUOVO.TXT", dos::Modo::Aggiunta));
    ASSERT_TRUE(f.ScriviTesto("b\n"));
    g_syncError = EIO;
    errno = 0;
    EXPECT_FALSE(f.Sincronizza());
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(f.Errore());
  }
  // A rename is done, but not on disk when its directory sync fails.
  Put("A.TXT", "a");
  g_syncError = EIO;
  EXPECT_FALSE(dos::Rinomina("A.TXT", "B.TXT"));
  EXPECT_EQ(Contents("B.TXT"), "a");
  EXPECT_TRUE(dos::Rinomina("B.TXT", "C.TXT"));
  // A replacement: the scratch file, then the directory.
  g_syncs.clear();
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("TMP.TXT", dos::Modo::Scrittura));
    ASSERT_TRUE(f.ScriviTesto("new\n"));
    EXPECT_TRUE(dos::Sostituisci(f, "C.TXT"));
  }
  EXPECT_EQ(g_syncs, (std::vector<std::string>{"TMP.TXT 0", ". 0"}));
  EXPECT_EQ(Contents("C.TXT"), "new\r\n");
  EXPECT_FALSE(dos::Esiste("TMP.TXT"));
  dos::ImpostaGuasto(nullptr);
}

bool FailWrites(dos::Passo step, const char*) { return step == dos::Passo::Scrittura; }
bool FailEverything(dos::Passo, const char*) { return true; }

TEST_F(DosFile, FaultHookFailsLikeAFullDisk) {
  dos::ImpostaGuasto(FailWrites);
  {
    dos::File f;
    ASSERT_TRUE(f.Apri("W.TXT", dos::Modo::Scrittura));
    EXPECT_TRUE(f.ScriviTesto("abc\n"));  // still in the buffer
    // Cleared so that the ENOSPC checked below can only come from Chiudi, where the buffered text
    // is first written out.
    errno = 0;
    EXPECT_FALSE(f.Chiudi());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(f.Errore());
  }
  // Opening already created the file, and the failed write added nothing, so it exists and is
  // empty.
  EXPECT_EQ(Contents("W.TXT"), "");
  dos::ImpostaGuasto(FailEverything);
  dos::File g;
  EXPECT_FALSE(g.Apri("X.TXT", dos::Modo::Scrittura));
  EXPECT_FALSE(dos::Esiste("X.TXT"));
  EXPECT_FALSE(dos::Rinomina("W.TXT", "Y.TXT"));
  EXPECT_FALSE(dos::Sostituisci("W.TXT", "Y.TXT"));
  EXPECT_FALSE(dos::Rimuovi("W.TXT"));
  // W.TXT is left from the first half, and none of the refused operations may have touched it.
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
    const std::string outside = dir_ + ".outside";
    std::ofstream(outside) << "outside";
    Put("R.TXT", "plain");
    fs::remove_all(dir_ + "/L.TXT");
    fs::remove_all(dir_ + "/F.TXT");
    fs::remove_all(dir_ + "/D.TXT");
    fs::remove_all(dir_ + "/H.TXT");
    fs::create_symlink(outside, dir_ + "/L.TXT");
    ASSERT_EQ(::mkfifo((dir_ + "/F.TXT").c_str(), 0600), 0);
    fs::create_directory(dir_ + "/D.TXT");
    fs::create_hard_link(outside, dir_ + "/H.TXT");

    struct Case {
      const char* name;
      bool canRead, canAppend, canWrite;
      const char* what;  // what the end message says; nullptr: nothing refused
    };
    const Case cases[] = {
        {"L.TXT", false, false, false, "is a symbolic link, not a file"},
        {"F.TXT", false, false, false, "is a FIFO (named pipe), not a file"},
        {"D.TXT", false, false, false, "is a directory, not a file"},
        {"H.TXT", true, false, true, "has 1 other hard link"},
        {"R.TXT", true, true, true, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      dos::File f;
      EXPECT_EQ(f.Apri(c.name, dos::Modo::Lettura), c.canRead);
      f.Chiudi();
      EXPECT_EQ(f.Apri(c.name, dos::Modo::Aggiunta), c.canAppend);
      if (!c.canAppend && c.what != nullptr) {
        dos::FissaMotivoFine(c.name);
        EXPECT_NE(dos::MotivoFine(c.name).find(std::string(c.name) + " in " + dir_ + " " + c.what), std::string::npos)
            << dos::MotivoFine(c.name);
      }
      f.Chiudi();
      if (c.canWrite) {
        // Written anew: a new file of that name, never through a link.
        ASSERT_TRUE(f.Apri(c.name, dos::Modo::Scrittura));
        EXPECT_TRUE(f.ScriviTesto("new\n"));
        EXPECT_TRUE(f.Sincronizza() && f.Chiudi());
        EXPECT_EQ(Contents(c.name), "new\r\n");
      } else {
        EXPECT_FALSE(f.Apri(c.name, dos::Modo::Scrittura));
      }
    }
    EXPECT_EQ(Contents("../" + fs::path(outside).filename().string()), "outside");
    // Renames and removals touch plain files only.
    EXPECT_FALSE(dos::Rimuovi("L.TXT"));
    EXPECT_FALSE(dos::Rinomina("F.TXT", "G.TXT"));
    EXPECT_FALSE(dos::Sostituisci("R.TXT", "D.TXT"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/L.TXT"));
    EXPECT_TRUE(fs::is_fifo(dir_ + "/F.TXT"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/D.TXT"));
    EXPECT_FALSE(dos::Esiste("L.TXT"));
    EXPECT_EQ(dos::Dimensione("F.TXT"), -1);
    fs::remove(outside);
  }
  dos::UsaOpenat2(true);
}

TEST_F(DosFile, ADirectoryIsLockedByOneHolderAtATime) {
  ASSERT_TRUE(dos::BloccaDirectory(nullptr));
  // Another open of the same directory (as another program would make) is
  // refused while the first holds it, and names the holder.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dos::ImpostaDirectory(dir_);
    std::string error;
    bool taken = dos::BloccaDirectory(&error);
    // A failed check in the child would not reach the parent's test run, so the verdict travels as
    // the exit status. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    _exit(!taken && error.find("is in use by process " + std::to_string(getppid())) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and counts as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
