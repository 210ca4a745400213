// The block-wise paths of the file layer and of the rewrites against a plain
// model of text mode, on files large enough that lines, CR LF pairs and a
// byte 1Ah fall on every kind of block boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/dosfile.h"
#include "store/store.h"
#include "tests/readings_model.h"
#include "tests/unit/terminal_dir.h"

namespace {

constexpr const char* L = "LETTURE.TXT";

using BlockCopy = TerminalDir;

namespace model = readings_model;

// Text mode as the file layer reads it: CRs dropped, nothing from a byte 1Ah
// on (the torn end is the record layer's business).
std::string ModoTesto(const std::string& disco) {
  std::string v;
  for (char c : disco) {
    if (c == '\x1A') break;
    if (c != '\r') v += c;
  }
  return v;
}

std::string Casuale(std::mt19937& g, size_t lunghezza, bool conFineTesto) {
  std::string s;
  std::uniform_int_distribution<int> riga(0, 140), cifra('0', '9'), scelta(0, 19);
  while (s.size() < lunghezza) {
    int n = riga(g);
    s += '[';
    for (int i = 0; i < n; ++i) s += static_cast<char>(scelta(g) == 0 ? '\r' : cifra(g));
    s += ']';
    s += scelta(g) < 3 ? "\n" : "\r\n";
  }
  if (!s.empty() && scelta(g) < 10) s.pop_back();  // sometimes no line end, or a lone CR, last
  if (conFineTesto) s.insert(s.size() * 2 / 3, 1, '\x1A');
  return s;
}

TEST_F(BlockCopy, ReadingInBlocksSeesWhatReadingByteByByteSees) {
  std::mt19937 g(7);
  for (size_t lunghezza : {0u, 1u, 4095u, 65535u, 65536u, 65537u, 200000u}) {
    for (bool fineTesto : {false, true}) {
      const std::string disco = Casuale(g, lunghezza, fineTesto);
      Metti(L, disco);
      for (size_t blocco : {1u, 7u, 4096u, 100000u}) {
        dos::File f;
        ASSERT_TRUE(f.Apri(L, dos::Modo::Lettura));
        std::string letto;
        std::vector<uint8_t> b(blocco);
        for (size_t m; (m = f.LeggiBlocco(b.data(), b.size())) > 0;) {
          ASSERT_LE(m, blocco);
          letto.append(reinterpret_cast<const char*>(b.data()), m);
        }
        EXPECT_EQ(f.Leggi(), dos::FINE);
        EXPECT_EQ(letto, ModoTesto(disco)) << lunghezza << " " << blocco;
      }
    }
  }
}

TEST_F(BlockCopy, SearchAndReadMatchTheModel) {
  std::mt19937 g(5);
  for (size_t lunghezza : {0u, 3000u, 70000u, 300000u}) {
    for (bool fineTesto : {false, true}) {
      const std::string disco = Casuale(g, lunghezza, fineTesto);
      Metti(L, disco);
      std::vector<std::string> testi = {"[", "]\n[", "\n", "]", "[9", "99]", "[[", "x"};
      // Whole records from the file's start, middle and end, and pieces of them.
      for (size_t at : {size_t{0}, disco.size() / 2, disco.size() ? disco.size() - 1 : 0}) {
        size_t a = disco.rfind('[', at), b = disco.find(']', at);
        if (a != std::string::npos && b != std::string::npos && a < b) {
          testi.push_back(disco.substr(a, b + 1 - a));
          testi.push_back(disco.substr(a, (b + 1 - a) / 2 + 1));
        }
      }
      for (const auto& t : testi)
        EXPECT_EQ(CercaRecord(L, t.c_str()), model::Search(disco, t)) << lunghezza << " " << t;
      int righe = 0;
      for (char c : model::Visible(disco)) righe += c == '\n';
      for (int n : {0, 1, righe / 2, righe - 1, righe, righe + 1}) {
        if (n < 0) continue;
        char record[128];
        std::memset(record, '#', sizeof record);
        record[127] = 0;
        LeggiRecord(L, record, static_cast<int16_t>(n));
        std::string atteso = model::Read(disco, n);
        if (atteso == "<none>") EXPECT_EQ(std::string(record), std::string(127, '#')) << n;
        else EXPECT_EQ(std::string(record), atteso) << lunghezza << " line " << n;
      }
    }
  }
}

TEST_F(BlockCopy, NothingToReadInAFileOpenForWriting) {
  dos::File f;
  ASSERT_TRUE(f.Apri(L, dos::Modo::Scrittura));
  ASSERT_TRUE(f.ScriviTesto("abc\n"));
  uint8_t b[16];
  EXPECT_EQ(f.LeggiBlocco(b, sizeof b), 0u);
}

TEST_F(BlockCopy, MovingARecordToTheEndMatchesTheModel) {
  std::mt19937 g(11);
  for (size_t lunghezza : {10u, 5000u, 70000u, 300000u}) {
    for (bool fineTesto : {false, true}) {
      const std::string disco = Casuale(g, lunghezza, fineTesto);
      int righe = 0;
      for (char c : model::Visible(disco)) righe += c == '\n';
      for (int n : {0, 1, righe / 3, righe - 1, righe, righe + 5}) {
        if (n < 0) continue;
        Metti(L, disco);
        ASSERT_GE(SpostaRecordInFondo(L, static_cast<int16_t>(n), "[999]2\n"), 0);
        EXPECT_EQ(Prendi(L), model::Move(disco, n, "[999]2\n")) << lunghezza << " line " << n;
      }
      Metti(L, disco);
      ASSERT_GE(AggiungiRecord(L, "[999]1\n"), 0);
      EXPECT_EQ(Prendi(L), model::Append(disco, "[999]1\n")) << lunghezza;
    }
  }
}

}  // namespace
