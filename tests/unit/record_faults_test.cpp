// Every change of a record file, failed or cut short at each of its disk
// steps in turn: the directory always holds the old or the new file, whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "store/store.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

constexpr const char* L = "LETTURE.TXT";

int g_steps = 0;      // steps seen so far
int g_target = 0;  // the step that fails (0: none)
bool g_kill = false;

bool CountStep(dos::Passo, const char*) {
  ++g_steps;
  if (g_steps != g_target) return false;
  if (g_kill) _exit(0);  // the power goes at this very step
  return true;
}

struct Change {
  const char* name;
  std::function<void()> run;
};

class RecordFaults : public TerminalDir {
 protected:
  void SetUp() override {
    TerminalDir::SetUp();
    SilentBackend::Install();
    // Large enough that the copy takes several writes of the 64 KiB buffer.
    for (int i = 0; i < 12000; ++i) old_ += "[" + std::to_string(100000 + i) + "]" + std::to_string(i % 7 + 1) + "\r\n";
  }

  // The content a modification gives when nothing fails, and how many disk
  // steps it takes.
  std::string Reference(const Change& m, int& steps) {
    Put(L, old_);
    g_steps = 0;
    g_target = 0;
    dos::ImpostaGuasto(CountStep);
    m.run();
    dos::ImpostaGuasto(nullptr);
    steps = g_steps;
    return Contents(L);
  }

  void Check(const std::string& updated, const std::string& how) {
    std::string now = Contents(L);
    EXPECT_TRUE(now == old_ || now == updated)
        << how << ": the file is neither the old nor the new one (" << now.size() << " bytes)";
  }

  std::string old_;
};

TEST_F(RecordFaults, EachStepFailedOrCutShortLeavesOldOrNew) {
  const Change changes[] = {
      {"replace", [] { ScriviRecord(L, "[100005]9\n", 5); }},
      {"delete", [] { ScriviRecord(L, "", 11000); }},
      {"append", [] { AggiungiRecord(L, "[999]1\n"); }},
      {"move", [] { SpostaRecordInFondo(L, 3, "[100003]5\n"); }},
  };
  for (const auto& m : changes) {
    int steps = 0;
    const std::string updated = Reference(m, steps);
    ASSERT_NE(updated, old_) << m.name;
    ASSERT_GE(steps, 5) << m.name;  // open, writes, flush, sync, rename, directory sync
    for (int k = 1; k <= steps; ++k) {
      const std::string how = std::string(m.name) + " step " + std::to_string(k);
      // The step fails as on a full disk.
      Put(L, old_);
      g_steps = 0;
      g_target = k;
      g_kill = false;
      dos::ImpostaGuasto(CountStep);
      try {
        m.run();
      } catch (const EndedForFile&) {
      }
      dos::ImpostaGuasto(nullptr);
      Check(updated, how + " failed");
      EXPECT_FALSE(Exists("TMP.TXT")) << how;

      // The process dies at the step.
      Put(L, old_);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_steps = 0;
        g_target = k;
        g_kill = true;
        dos::ImpostaGuasto(CountStep);
        m.run();
        _exit(1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how;
      Check(updated, how + " killed");
    }
  }
}

}  // namespace
