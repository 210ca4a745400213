// Every change of a record file, failed or cut short at each of its disk
// steps in turn: the directory always holds the old or the new file, whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "store/store.h"
#include "tests/unit/terminal_dir.h"

namespace {

constexpr const char* L = "LETTURE.TXT";

int g_passi = 0;      // steps seen so far
int g_bersaglio = 0;  // the step that fails (0: none)
bool g_uccidi = false;

bool Conta(dos::Passo, const char*) {
  ++g_passi;
  if (g_passi != g_bersaglio) return false;
  if (g_uccidi) _exit(0);  // the power goes at this very step
  return true;
}

struct Modifica {
  const char* nome;
  std::function<void()> esegui;
};

class Faults : public TerminalDir {
 protected:
  void SetUp() override {
    TerminalDir::SetUp();
    BackendMuto::Installa();
    // Large enough that the copy takes several writes of the 64 KiB buffer.
    for (int i = 0; i < 12000; ++i) vecchio_ += "[" + std::to_string(100000 + i) + "]" + std::to_string(i % 7 + 1) + "\r\n";
  }

  // The content a modification gives when nothing fails, and how many disk
  // steps it takes.
  std::string Riferimento(const Modifica& m, int& passi) {
    Metti(L, vecchio_);
    g_passi = 0;
    g_bersaglio = 0;
    dos::ImpostaGuasto(Conta);
    m.esegui();
    dos::ImpostaGuasto(nullptr);
    passi = g_passi;
    return Prendi(L);
  }

  void Controlla(const std::string& nuovo, const std::string& come) {
    std::string ora = Prendi(L);
    EXPECT_TRUE(ora == vecchio_ || ora == nuovo)
        << come << ": the file is neither the old nor the new one (" << ora.size() << " bytes)";
  }

  std::string vecchio_;
};

TEST_F(Faults, EachStepFailedOrCutShortLeavesOldOrNew) {
  const Modifica modifiche[] = {
      {"replace", [] { ScriviRecord(L, "[100005]9\n", 5); }},
      {"delete", [] { ScriviRecord(L, "", 11000); }},
      {"append", [] { AggiungiRecord(L, "[999]1\n"); }},
      {"move", [] { SpostaRecordInFondo(L, 3, "[100003]5\n"); }},
  };
  for (const auto& m : modifiche) {
    int passi = 0;
    const std::string nuovo = Riferimento(m, passi);
    ASSERT_NE(nuovo, vecchio_) << m.nome;
    ASSERT_GE(passi, 5) << m.nome;  // open, writes, flush, sync, rename, directory sync
    for (int k = 1; k <= passi; ++k) {
      const std::string come = std::string(m.nome) + " step " + std::to_string(k);
      // The step fails as on a full disk.
      Metti(L, vecchio_);
      g_passi = 0;
      g_bersaglio = k;
      g_uccidi = false;
      dos::ImpostaGuasto(Conta);
      try {
        m.esegui();
      } catch (const FinePerFile&) {
      }
      dos::ImpostaGuasto(nullptr);
      Controlla(nuovo, come + " failed");
      EXPECT_FALSE(C_e("TMP.TXT")) << come;

      // The process dies at the step.
      Metti(L, vecchio_);
      pid_t figlio = fork();
      ASSERT_GE(figlio, 0);
      if (figlio == 0) {
        g_passi = 0;
        g_bersaglio = k;
        g_uccidi = true;
        dos::ImpostaGuasto(Conta);
        m.esegui();
        _exit(1);
      }
      int stato = 0;
      waitpid(figlio, &stato, 0);
      EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << come;
      Controlla(nuovo, come + " killed");
    }
  }
}

}  // namespace
