// A fresh terminal directory for a test, with raw access to its files.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dosfile.h"

class TerminalDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char modello[] = "/tmp/velmo-store-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    dir_ = modello;
    prima_ = dos::Directory();
    dos::ImpostaDirectory(dir_);
  }
  void TearDown() override {
    dos::ImpostaGuasto(nullptr);
    dos::ImpostaDirectory(prima_);
    std::filesystem::remove_all(dir_);
  }
  void Metti(const std::string& nome, const std::string& dati) {
    std::ofstream(dir_ + "/" + nome, std::ios::binary) << dati;
  }
  bool C_e(const std::string& nome) { return std::filesystem::exists(dir_ + "/" + nome); }
  std::string Prendi(const std::string& nome) {
    std::ifstream in(dir_ + "/" + nome, std::ios::binary);
    if (!in) return "<absent>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, prima_;
};

#include <stdexcept>

#include "platform/backend.h"

// A back-end for tests that run an operation without the simulator: keys
// come from nowhere (ENT), output goes nowhere, and ending the program for
// an unwritable file throws, so a test can see it happen.
struct FinePerFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class BackendMuto final : public platform::Backend {
 public:
  void Interrupt(int, REGS&, REGS&, SREGS&) override {}
  void Gotoxy(int, int) override {}
  void Putch(uint8_t) override {}
  int Getch() override { return 13; }
  int Kbhit() override { return 0; }
  std::tm OraLocale() override { return std::tm{}; }
  void AttesaAttiva(uint64_t) override {}
  [[noreturn]] void FileNonScrivibile(const std::string& nome) override { throw FinePerFile(nome); }
  static void Installa() {
    static BackendMuto muto;
    platform::InstallaBackend(&muto);
  }
};
