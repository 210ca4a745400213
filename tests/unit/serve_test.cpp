// velmo-receive serve through the executable, with the terminals' side
// driven by the test on ptys (serve opens each one's far end as a cradle's
// device): nothing made when it cannot start, the same readings from
// another cradle flagged at once.
#include <gtest/gtest.h>

#include <regex>

#include "tests/frame_support.h"
#include "tests/unit/lines_support.h"

namespace {

using test::Frame;

const std::string kReceive = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// The terminal's end of a cradle; serve opens Path().
std::unique_ptr<serial::Line> Cradle() {
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  EXPECT_TRUE(l) << e;
  return l;
}

void Send(serial::Line& l, const std::string& s) {
  l.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  l.Drain(5000);
}

std::string Answer(serial::Line& l) {
  auto v = test::ReadFrom(l, 1, 10000);
  return {v.begin(), v.end()};
}

// Waits until `read()` holds `text` (up to `ms`).
template <typename Read>
bool Holds(Read read, const std::string& text, int ms = 20000) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit) {
    if (read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> Listing(const test::ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A line or an output that cannot be opened ends the command before its
// work with status 2, and leaves nothing behind: no empty database.
TEST(ServeStart, NothingIsMadeWhenItCannotStart) {
  test::ScratchDir dir;
  dir.Write("old.txt", "kept");
  auto cradle = Cradle();
  const std::vector<std::string> before = Listing(dir);
  const std::string db = dir.File("count.db");
  const std::vector<std::vector<std::string>> cases = {
      {"serve", "--db", db, "--serial", dir.File("nonexistent")},
      {"serve", "--db", db, "--serial", cradle->Path(), "--serial", "nonexistent"},
      {"frame", "--db", db, "--serial", "./nonexistent"},
      {"frame", "--db", db, "--out", dir.File("old.txt"), "--serial", cradle->Path()},
      {"raw", "--db", db, "--out", dir.File("x.txt"), "--serial", dir.File("nonexistent")},
  };
  for (auto args : cases) {
    args.insert(args.begin(), kReceive);
    auto r = test::Run(args, dir.Path());
    EXPECT_EQ(r.status, 2) << args[1] << ": " << r.err;
    EXPECT_EQ(Listing(dir), before) << args[1] << ": " << r.err;
  }
  EXPECT_EQ(dir.Read("old.txt"), "kept");
}

class ServeOnTwoCradles : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = Cradle();
    b_ = Cradle();
  }
  std::vector<std::string> Args() const {
    return {kReceive, "serve", "--db", dir_.File("count.db"), "--serial", a_->Path(), "--serial", b_->Path(),
            "--label", "shelf-A", "--label", "shelf-B"};
  }
  // One whole transfer from a cradle.
  void Transfer(serial::Line& l, const std::string& data) {
    Send(l, "\x03");
    ASSERT_EQ(Answer(l), "?");
    Send(l, Frame(data));
    ASSERT_EQ(Answer(l), "o");
  }
  test::ScratchDir dir_;
  std::unique_ptr<serial::Line> a_, b_;
};

// Sent again from another cradle, the same readings are recorded (they may
// be a real second count) and flagged at once, in transfers and in report.
TEST_F(ServeOnTwoCradles, SameReadingsFromAnotherCradleAreFlaggedAtOnce) {
  test::Child serve;
  serve.Start(Args(), dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(Holds([&] { return dir_.Read("err"); }, "Ctrl-C ends")) << dir_.Read("err");
  Transfer(*a_, "8001;2\r\n8002;1\r\n");
  Transfer(*b_, "8001;2\r\n8002;1\r\n");
  ASSERT_TRUE(Holds([&] { return dir_.Read("out"); }, "shelf-B  transfer 2")) << dir_.Read("out");
  ::kill(serve.pid, SIGTERM);
  EXPECT_EQ(serve.Wait(10000), 0);
  EXPECT_TRUE(std::regex_search(dir_.Read("out"),
                                std::regex("  shelf-B  transfer 2: 2 records, total 3; same readings as transfer 1 "
                                           "\\(shelf-A\\) \u2014 `drop 2` if sent twice\n")))
      << dir_.Read("out");
  auto transfers = test::Run({kReceive, "transfers", "--db", dir_.File("count.db")});
  EXPECT_TRUE(std::regex_search(transfers.out, std::regex("\n 2  .*shelf-B .*  1 \\(shelf-A\\)\n"))) << transfers.out;
  auto report = test::Run({kReceive, "report", "--db", dir_.File("count.db")});
  EXPECT_NE(report.out.find("total quantity: 6\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("same readings as an earlier transfer under another label: 1\n"
                            "  transfer 2 (shelf-B) as transfer 1 (shelf-A): `velmo-receive drop --db " +
                            dir_.File("count.db") + " 2` if it was sent twice\n"),
            std::string::npos)
      << report.out;
}

}  // namespace
