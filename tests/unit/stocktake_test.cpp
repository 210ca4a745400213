// A stock-take with several terminals into one database, through the real
// executables: velmo terminals on socat pty pairs sending framed transfers
// to one `velmo-receive serve`; then report, transfers, drop and the book.
// Also: SIGKILL of either side in the middle of a transfer, and garbage on
// one line while another transfers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <thread>
#include <random>
#include <regex>

#include "tests/unit/session_support.h"
#include "tests/unit/lines_support.h"
#include "tests/unit/reliability_support.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;

const std::string kReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// What the database holds, in a form to compare: every transfer and its
// readings, in order. Read with SQLite directly, not through the receiver.
std::string Contents(const std::string& db) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "cannot open";
  auto rows = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) != SQLITE_OK) {
      out += std::string("error: ") + sqlite3_errmsg(h) + "\n";
      return;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        if (c) out += "|";
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  };
  rows("PRAGMA integrity_check");
  rows("SELECT id, label, records, total, sha256 FROM transfers ORDER BY id");
  rows("SELECT transfer_id, seq, code, quantity, quantity_micro FROM readings ORDER BY transfer_id, seq");
  sqlite3_close(h);
  return out;
}

// A serve running on the given lines (device paths), stopped at the end.
class Serve {
 public:
  Serve(const test::ScratchDir& dir, const std::vector<std::string>& lines, const std::vector<std::string>& labels,
        const std::string& name = "serve") : dir_(dir), name_(name) {
    std::vector<std::string> argv = {kReceive, "serve", "--db", dir.File("count.db"), "--timeout", "1s"};
    for (const auto& l : lines) argv.insert(argv.end(), {"--serial", l});
    for (const auto& l : labels) argv.insert(argv.end(), {"--label", l});
    child_.Start(argv, dir.File(name + ".out"), dir.File(name + ".err"));
    // Ready once it says where it records.
    for (int i = 0; i < 500 && Err().find("Ctrl-C ends") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string Out() const { return dir_.Read(name_ + ".out"); }
  std::string Err() const { return dir_.Read(name_ + ".err"); }
  // Waits until standard output has `n` lines.
  bool Shows(const std::string& text, int ms = 30000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool Lines(size_t n, int ms = 30000) {
    for (int i = 0; i < ms / 20; ++i) {
      std::string o = Out();
      if (static_cast<size_t>(std::count(o.begin(), o.end(), '\n')) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Stop() {
    ::kill(child_.pid, SIGTERM);
    return child_.Wait(10000);
  }
  void Kill() {
    ::kill(child_.pid, SIGKILL);
    child_.Wait(10000);
  }

 private:
  const test::ScratchDir& dir_;
  std::string name_;
  test::Child child_;
};

test::Outcome Receive(std::vector<std::string> args) {
  args.insert(args.begin(), kReceive);
  return test::Run(args);
}

// Quantities in thousandths, summed here without the receiver's code:
// code -> label -> thousandths, from each label's LETTURE.TXT.
void Sums(const std::vector<std::pair<std::string, std::string>>& terminals,
          std::map<std::string, std::map<std::string, long>>* sums) {
  sums->clear();
  for (const auto& [label, readings] : terminals) {
    std::istringstream in(readings);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[(.*)\](\d+)(?:\.(\d{1,3}))?\r?)"))) << line;
      std::string frac = m[3].str();
      frac.resize(3, '0');
      (*sums)[m[1]][label] += std::stol(m[2]) * 1000 + std::stol(frac);
    }
  }
}

std::string Thousandths(long v) {
  std::string s = std::to_string(v / 1000);
  long f = v % 1000;
  if (f) {
    char t[8];
    std::snprintf(t, sizeof t, ".%03ld", f);
    s += t;
    while (s.back() == '0') s.pop_back();
  }
  return s;
}

std::string ExpectedCsv(const std::map<std::string, std::map<std::string, long>>& sums,
                        const std::vector<std::string>& labels) {
  std::string csv = "code,total";
  for (const auto& l : labels) csv += "," + l;
  csv += "\r\n";
  for (const auto& [code, byLabel] : sums) {
    long total = 0;
    for (const auto& [l, v] : byLabel) total += v;
    csv += code + "," + Thousandths(total);
    for (const auto& l : labels) {
      csv += ",";
      auto it = byLabel.find(l);
      if (it != byLabel.end()) csv += Thousandths(it->second);
    }
    csv += "\r\n";
  }
  return csv;
}

class StockTake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ProgramPresent("socat")) GTEST_SKIP() << "socat is not installed";
  }
  // A velmo terminal on one end of a new socat pair, sending its readings
  // with the framed transfer and leaving them on the terminal.
  void StartTerminal(const std::string& name, const std::string& readings) {
    std::filesystem::create_directory(dir_.File(name));
    dir_.Write(name + "/LETTURE.TXT", readings);
    std::filesystem::create_directory(dir_.File(name + "-line"));
    auto& pair = pairs_[name];
    if (!pair) pair = std::make_unique<test::SocatPair>(dir_.File(name + "-line"));
    ASSERT_TRUE(pair->Ready());
    dir_.Write(name + ".script", "key 2\nkey 3\nwait 8s\nkey ENT\nwait 3s\nkey 0\nkey #27\n");
    terminals_[name].Start({VELMO_BINARY, "--dir", dir_.File(name), "--script", dir_.File(name + ".script"), "--screens",
                 dir_.File(name + ".screens"), "--serial", pair->A()},
                dir_.File(name + ".vout"), dir_.File(name + ".verr"));
  }
  int EndTerminal(const std::string& name) { return terminals_[name].Wait(60000); }
  std::string PcEnd(const std::string& name) {
    auto& pair = pairs_[name];
    if (!pair) {
      std::filesystem::create_directory(dir_.File(name + "-line"));
      pair = std::make_unique<test::SocatPair>(dir_.File(name + "-line"));
    }
    return pair->B();
  }

  test::ScratchDir dir_;
  std::map<std::string, std::unique_ptr<test::SocatPair>> pairs_;
  std::map<std::string, test::Child> terminals_;
};

TEST_F(StockTake, TwoTerminalsOneServeReportRepeatDropBook) {
  const std::string t1 = "[8001]1\r\n[8002]2.5\r\n[8003]3\r\n[X\x81]0.125\r\n";
  const std::string t2 = "[8001]2\r\n[8004]0.1\r\n[8002]0.2\r\n";
  Serve serve(dir_, {PcEnd("t1"), PcEnd("t2")}, {"T1", "T2"});
  StartTerminal("t1", t1);
  StartTerminal("t2", t2);
  EXPECT_EQ(EndTerminal("t1"), 0) << dir_.Read("t1.verr");
  EXPECT_EQ(EndTerminal("t2"), 0) << dir_.Read("t2.verr");
  ASSERT_TRUE(serve.Lines(2)) << serve.Out() << serve.Err();
  std::string out = serve.Out();
  EXPECT_TRUE(std::regex_search(out, std::regex("  T1  transfer [12]: 4 records, total 6.625\n"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("  T2  transfer [12]: 3 records, total 2.3\n"))) << out;

  // The report equals the sums made here from the terminals' files.
  std::map<std::string, std::map<std::string, long>> sums;
  // Code page 437 byte 81h is ü in the report.
  Sums({{"T1", std::regex_replace(t1, std::regex("\x81"), "ü")}, {"T2", t2}}, &sums);
  auto r = Receive({"report", "--db", dir_.File("count.db"), "--csv", dir_.File("report.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.Read("report.csv"), ExpectedCsv(sums, {"T1", "T2"}));
  EXPECT_NE(r.out.find("transfers: 2\nlabels: 2 (T1, T2)\ndistinct codes: 5\nreadings: 7\ntotal quantity: 8.925\n"),
            std::string::npos) << r.out;
  const std::string before = Contents(dir_.File("count.db"));

  // The first terminal sends the same readings again: answered "o", recorded once.
  StartTerminal("t1", t1);
  EXPECT_EQ(EndTerminal("t1"), 0) << dir_.Read("t1.verr");
  ASSERT_TRUE(serve.Lines(3)) << serve.Out() << serve.Err();
  EXPECT_NE(serve.Out().find("  T1  same readings as transfer"), std::string::npos) << serve.Out();
  EXPECT_EQ(Contents(dir_.File("count.db")), before);

  // drop takes the second terminal's transfer back.
  auto list = Receive({"transfers", "--db", dir_.File("count.db")});
  ASSERT_EQ(list.status, 0) << list.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(list.out, m, std::regex(R"(\n\s*(\d+)  \S+ \S+  T2\s+frame)"))) << list.out;
  auto drop = Receive({"drop", "--db", dir_.File("count.db"), m[1]});
  ASSERT_EQ(drop.status, 0) << drop.err;
  EXPECT_NE(drop.out.find("dropped transfer " + m[1].str() + " (T2"), std::string::npos) << drop.out;
  Sums({{"T1", std::regex_replace(t1, std::regex("\x81"), "ü")}}, &sums);
  r = Receive({"report", "--db", dir_.File("count.db"), "--csv", dir_.File("report.csv"), "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.Read("report.csv"), ExpectedCsv(sums, {"T1"}));

  // Against the book: over, under, not counted, not expected.
  dir_.Write("book.csv", "code,quantity\r\n8001,1\r\n8002,3\r\n8003,2\r\n9999,4\r\n");
  r = Receive({"report", "--db", dir_.File("count.db"), "--expected", dir_.File("book.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("matching: 1\n"
                          "counted over: 1\n  8003: counted 3, expected 2 (+1)\n"
                          "counted under: 1\n  8002: counted 2.5, expected 3 (-0.5)\n"
                          "not counted: 1\n  9999: expected 4\n"
                          "not expected: 1\n  Xü: counted 0.125\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
  EXPECT_NE(serve.Err().find("stopped"), std::string::npos);
}

// The terminal's side driven by the test on a pty whose other end serve has
// opened as a device.
class Driven : public ::testing::Test {
 protected:
  std::unique_ptr<serial::Line> Line() {
    std::string e;
    auto l = serial::OpenLine("pty", &e);
    EXPECT_TRUE(l) << e;
    return l;
  }
  static void Write(serial::Line& l, const std::string& s) {
    l.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    l.Drain(5000);
  }
  static std::string Read(serial::Line& l, size_t n, int ms = 10000) {
    auto v = test::ReadFrom(l, n, ms);
    return std::string(v.begin(), v.end());
  }
  test::ScratchDir dir_;
};

std::string Readings(int n, int seed) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "80" + std::to_string(10000000 + i * 7 + seed) + ";" + std::to_string(i % 9 + 1) + ",5\r\n";
  return s;
}

TEST_F(Driven, SigkillOfTheSenderMidFrameChangesNothing) {
  auto line = Line();
  Serve serve(dir_, {line->Path()}, {"T1"});
  Write(*line, "\x03");
  ASSERT_EQ(Read(*line, 1), "?");
  Write(*line, Frame("A;1\r\n"));
  ASSERT_EQ(Read(*line, 1), "o");
  const std::string before = Contents(dir_.File("count.db"));
  std::string frame = Frame(Readings(2000, 1));
  Write(*line, "\x03");
  ASSERT_EQ(Read(*line, 1), "?");
  // The sender: a process of its own that writes half the frame, says so
  // on a pipe, and is killed.
  int halfway[2];
  ASSERT_EQ(::pipe(halfway), 0);
  pid_t sender = ::fork();
  if (sender == 0) {
    ::close(halfway[0]);
    for (size_t at = 0; at < frame.size() / 2; at += 4096) {
      line->Write(reinterpret_cast<const uint8_t*>(frame.data() + at), 4096);
      line->Drain(5000);
    }
    (void)!::write(halfway[1], "h", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(halfway[1]);
  EXPECT_EQ(test::ReadFd(halfway[0], 1, 30000), test::Byte("h"));
  ::close(halfway[0]);
  ::kill(sender, SIGKILL);
  ::waitpid(sender, nullptr, 0);
  // The frame falls silent: rejected (the terminal would try again).
  EXPECT_EQ(Read(*line, 1), "k") << serve.Err();
  EXPECT_EQ(Contents(dir_.File("count.db")), before);
  // serve goes on: the next attempt is recorded.
  Write(*line, "\x03");
  ASSERT_EQ(Read(*line, 1), "?");
  for (size_t at = 0; at < frame.size(); at += 16384) Write(*line, frame.substr(at, 16384));
  EXPECT_EQ(Read(*line, 1), "o") << serve.Err();
  EXPECT_EQ(serve.Stop(), 0);
  EXPECT_NE(Contents(dir_.File("count.db")), before);
}

// serve killed at random instants while a frame arrives and is recorded:
// the database holds the transfer whole or not at all, always holds it once
// the terminal was told "o", and always passes its integrity check.
TEST_F(Driven, SigkillOfServeMidTransferLeavesTheDatabaseWholeOrAsBefore) {
  std::mt19937 random(7);
  std::string frame = Frame(Readings(32767, 2));
  int whole = 0, absent = 0;
  for (int round = 0; round < 6; ++round) {
    auto line = Line();
    std::string before, verdict;
    {
      Serve serve(dir_, {line->Path()}, {"T1"}, "serve" + std::to_string(round));
      before = Contents(dir_.File("count.db"));
      Write(*line, "\x03");
      ASSERT_EQ(Read(*line, 1), "?") << serve.Err();
      std::atomic<bool> stop{false};
      std::thread sender([&] {
        for (size_t at = 0; at < frame.size() && !stop; at += 16384) {
          line->Write(reinterpret_cast<const uint8_t*>(frame.data() + at), std::min<size_t>(16384, frame.size() - at));
          if (!line->Drain(1000)) break;
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
      serve.Kill();
      stop = true;
      sender.join();
      verdict = Read(*line, 1, 200);
    }
    std::string after = Contents(dir_.File("count.db"));
    ASSERT_EQ(after.substr(0, 3), "ok\n") << after.substr(0, 300);
    if (after == before) {
      EXPECT_NE(verdict, "o") << "told \"o\" but not recorded";
      ++absent;
    } else {
      // One transfer more, with every reading.
      EXPECT_EQ(std::count(after.begin(), after.end(), '\n') - std::count(before.begin(), before.end(), '\n'),
                32767 + 1);
      ++whole;
      frame = Frame(Readings(32767, 3 + round));  // the same again would be recorded once
    }
  }
  std::printf("[ stocktake] kills: %d left the transfer whole, %d left the database as before\n", whole, absent);
}

// Two serves on one database, started at the same instant on a database
// that does not exist yet, each recording transfers from its own line while
// the other does, with `transfers` and `report` reading all the while: every
// transfer a terminal was told "o" for is in the database once, with all its
// readings, and every command succeeds (SQLite's locking, WAL, a busy
// timeout; the schema is made once).
TEST_F(Driven, TwoServesAndReadersOnOneDatabase) {
  constexpr int kServes = 2, kTransfers = 12;
  std::vector<std::unique_ptr<serial::Line>> lines;
  std::vector<std::unique_ptr<test::Child>> serves;
  for (int i = 0; i < kServes; ++i) lines.push_back(Line());
  for (int i = 0; i < kServes; ++i) {
    const std::string name = "serve" + std::to_string(i);
    serves.push_back(std::make_unique<test::Child>());
    serves.back()->Start({kReceive, "serve", "--db", dir_.File("count.db"), "--timeout", "5s", "--serial",
                          lines[i]->Path(), "--label", "T" + std::to_string(i)},
                         dir_.File(name + ".out"), dir_.File(name + ".err"));
  }
  for (int i = 0; i < kServes; ++i) {
    ASSERT_FALSE(serves[i]->WaitForMessage("Ctrl-C ends").empty() && serves[i]->WaitForMessage("Ctrl-C").empty())
        << dir_.Read("serve" + std::to_string(i) + ".err");
  }
  std::atomic<bool> done{false};
  std::atomic<int> readsFailed{0}, reads{0};
  std::string readFailure;
  std::thread reader([&] {
    while (!done) {
      for (const char* command : {"transfers", "report"}) {
        test::Outcome o = Receive({command, "--db", dir_.File("count.db")});
        ++reads;
        if (o.status != 0 && readsFailed++ == 0) readFailure = std::string(command) + ": " + o.err;
      }
    }
  });
  std::vector<std::string> verdicts(kServes);
  std::vector<std::thread> senders;
  for (int i = 0; i < kServes; ++i)
    senders.emplace_back([&, i] {
      for (int k = 0; k < kTransfers; ++k) {
        Write(*lines[i], "\x03");
        std::string v = Read(*lines[i], 1);
        if (v == "?") {
          Write(*lines[i], Frame(Readings(3000, 100 * i + k)));
          v = Read(*lines[i], 1, 30000);
        }
        verdicts[i] += v.empty() ? "-" : v;
      }
    });
  for (auto& t : senders) t.join();
  done = true;
  reader.join();
  for (int i = 0; i < kServes; ++i) {
    EXPECT_EQ(verdicts[i], std::string(kTransfers, 'o')) << dir_.Read("serve" + std::to_string(i) + ".err");
    ::kill(serves[i]->pid, SIGTERM);
    EXPECT_EQ(serves[i]->Wait(10000), 0) << dir_.Read("serve" + std::to_string(i) + ".err");
  }
  EXPECT_EQ(readsFailed, 0) << reads << " reads; the first that failed: " << readFailure;
  const std::string after = Contents(dir_.File("count.db"));
  ASSERT_EQ(after.substr(0, 3), "ok\n") << after.substr(0, 300);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1 + kServes * kTransfers * (1 + 3000));
}

TEST_F(Driven, GarbageOnOneLineWhileAnotherTransfers) {
  auto noisy = Line(), good = Line();
  Serve serve(dir_, {noisy->Path(), good->Path()}, {"NOISY", "GOOD"});
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::mt19937 g(3);
    std::string junk(4096, 0);
    while (!stop) {
      for (char& c : junk) c = static_cast<char>(g());
      noisy->Write(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
      uint8_t answers[4096];
      while (noisy->Read(answers, sizeof answers) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string data = Readings(3000, 4);
  Write(*good, "\x03");
  EXPECT_EQ(Read(*good, 1), "?");
  std::string frame = Frame(data);
  for (size_t at = 0; at < frame.size(); at += 16384) Write(*good, frame.substr(at, 16384));
  EXPECT_EQ(Read(*good, 1), "o") << serve.Err().substr(0, 3000);
  stop = true;
  flood.join();
  // 3000 readings of 1.5 to 9.5: in halves, 2i % 18 + 3 each.
  long halves = 0;
  for (int i = 0; i < 3000; ++i) halves += 2 * (i % 9 + 1) + 1;
  std::string total = std::to_string(halves / 2) + (halves % 2 ? ".5" : "");
  EXPECT_TRUE(serve.Shows("  GOOD  transfer 1: 3000 records, total " + total + "\n")) << serve.Out();
  EXPECT_EQ(serve.Stop(), 0);
  std::string db = Contents(dir_.File("count.db"));
  EXPECT_EQ(db.substr(0, 3), "ok\n");
}

}  // namespace
