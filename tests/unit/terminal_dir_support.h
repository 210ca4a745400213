// A fresh terminal directory for a test, set as the file layer's directory,
// with raw access to its files; and a back-end for operations run without
// the simulator.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/session.h"

#include "platform/backend.h"
#include "platform/dosfile.h"
#include "tests/scratch_dir.h"

class TerminalDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = dos::Directory();
    dos::ImpostaDirectory(dir_);
  }
  void TearDown() override {
    dos::ImpostaGuasto(nullptr);
    dos::ImpostaDirectory(previous_);
  }
  void Put(const std::string& name, const std::string& data) { scratch_.Write(name, data); }
  bool Exists(const std::string& name) { return scratch_.Exists(name); }
  // The bytes of `name`, or "<absent>".
  std::string Contents(const std::string& name) { return scratch_.ReadIfExists(name).value_or("<absent>"); }
  // Runs `piece` on a fresh simulated terminal in the directory, driven by
  // `script`; the directory is the file layer's again afterwards.
  host::SessionResult RunOnTerminal(const std::string& script, std::function<void()> piece) {
    host::SessionOptions options;
    options.directory = dir_;
    options.script = script;
    auto r = host::RunSession(options, [&] {
      piece();
      return 0;
    });
    dos::ImpostaDirectory(dir_);
    return r;
  }

  test::ScratchDir scratch_{"velmo-store"};
  const std::string dir_ = scratch_.Path();
  std::string previous_;
};

// A back-end for tests that run an operation without the simulator: keys
// come from nowhere (ENT), output goes nowhere, and ending the program for
// an unwritable file throws, so a test can see it happen.
struct EndedForFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SilentBackend final : public platform::Backend {
 public:
  void Interrupt(int, REGS&, REGS&, SREGS&) override {}
  void Gotoxy(int, int) override {}
  void Putch(uint8_t) override {}
  int Getch() override { return 13; }
  int Kbhit() override { return 0; }
  const std::tm& OraLocale() override {
    static const std::tm zero{};
    return zero;
  }
  void AttesaAttiva(uint64_t) override {}
  [[noreturn]] void FileNonScrivibile(const std::string& name) override { throw EndedForFile(name); }
  static void Install() {
    static SilentBackend silent;
    platform::InstallaBackend(&silent);
  }
};
