// The receiver's frame reader, the readings as CSV, durations, output files
// written in full or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/session_support.h"
#include "receiver/frame.h"
#include "receiver/output.h"
#include "receiver/readings.h"
#include "receiver/session.h"
#include "tests/frame_support.h"

namespace {

using test::Frame;

using FrameEvent = receiver::FrameEvent;

// Every event but None and CountKnown; the data passed on goes to *data.
std::vector<FrameEvent> Events(receiver::FrameReader& l, const std::string& byte,
                                std::string* data = nullptr) {
  l.data = [data](const uint8_t* p, size_t n) {
    if (data) data->append(reinterpret_cast<const char*>(p), n);
  };
  std::vector<FrameEvent> v;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(byte.data());
  size_t n = byte.size();
  while (n > 0) {
    FrameEvent e;
    size_t k = l.Feed(p, n, &e);
    p += k;
    n -= k;
    if (e != FrameEvent::None && e != FrameEvent::CountKnown) v.push_back(e);
  }
  return v;
}

TEST(Frame, Cases) {
  using E = FrameEvent;
  struct Case {
    const char* name;
    std::string byte;
    std::vector<E> events;
    const char* reason;  // part of Motivo() after the last event
  } cases[] = {
      {"a good frame", Frame("10", "467", "X123;2,5\r\n"), {E::Complete}, ""},
      {"two lines", Frame("18", "839", "X123;2,5\r\nX124;3\r\n"), {E::Complete}, ""},
      {"an empty export", Frame("0", "0", ""), {E::Complete}, ""},
      {"ETX before the frame asks for readiness", "\x03\x03" + Frame("0", "0", ""),
       {E::Request, E::Request, E::Complete}, ""},
      {"stray bytes before STX are skipped", "xyz?\x01" + Frame("1", "65", "A"), {E::Complete},
       ""},
      {"ESC typed at the terminal", "\x03\x84", {E::Request, E::TerminalEsc}, ""},
      {"byte 132 inside the data is data", Frame("1", "132", "\x84"), {E::Complete}, ""},
      {"wrong count", Frame("11", "467", "X123;2,5\r\n"), {E::Wrong}, "byte count 11"},
      {"too few bytes declared", Frame("9", "467", "X123;2,5\r\n"), {E::Wrong},
       "more data than the byte count 9"},
      {"wrong checksum", Frame("10", "466", "X123;2,5\r\n"), {E::Wrong},
       "checksum 466 does not match 467"},
      {"2^31 bytes declared", Frame("2147483648", "0", "A"), {E::Wrong},
       "beyond the limit of 67108864"},
      {"far too many digits", Frame("00000000000000000000001", "0", "A"), {E::Wrong},
       "too many digits"},
      {"blocks out of order", "\x02@3" "1\x03", {E::Wrong}, "expected \"@1\""},
      {"no count", "\x02@1\x03", {E::Wrong}, "count is not a decimal number"},
      {"a sign in the checksum", Frame("1", "-65", "A"), {E::Wrong},
       "checksum is not a decimal number"},
      {"something between the blocks", "\x02@11\x03\r\x02@31\x03", {E::Wrong},
       "expected STX before the checksum"},
  };
  for (const Case& c : cases) {
    receiver::FrameReader l;
    EXPECT_EQ(Events(l, c.byte), c.events) << c.name;
    EXPECT_NE(l.Reason().find(c.reason), std::string::npos) << c.name << ": " << l.Reason();
  }
}

TEST(Frame, DataAndDeclaredValues) {
  receiver::FrameReader l;
  std::string data;
  ASSERT_EQ(Events(l, Frame("18", "839", "X123;2,5\r\nX124;3\r\n"), &data),
            std::vector<FrameEvent>{FrameEvent::Complete});
  EXPECT_EQ(data, "X123;2,5\r\nX124;3\r\n");
  EXPECT_EQ(l.Count(), 18u);
  EXPECT_EQ(l.Checksum(), 839u);
  // Every byte value but STX and ETX can travel.
  std::string all;
  uint64_t sum = 0;
  for (int b = 0; b < 256; ++b)
    if (b != 2 && b != 3) {
      all += static_cast<char>(b);
      sum += static_cast<unsigned>(b);
    }
  receiver::FrameReader m;
  std::string taken;
  EXPECT_EQ(Events(m, Frame(std::to_string(all.size()), std::to_string(sum), all), &taken),
            std::vector<FrameEvent>{FrameEvent::Complete});
  EXPECT_EQ(taken, all);
}

TEST(Frame, TruncatedThenSilent) {
  receiver::FrameReader l;
  std::string t = Frame("10", "467", "X123;2,5\r\n");
  EXPECT_TRUE(Events(l, t.substr(0, t.size() - 4)).empty());
  EXPECT_TRUE(l.InFrame());
  EXPECT_EQ(l.Received(), 7u);
  EXPECT_EQ(l.Silence(), FrameEvent::Wrong);
  EXPECT_NE(l.Reason().find("frame incomplete: 7 of 10"), std::string::npos) << l.Reason();
  EXPECT_FALSE(l.InFrame());
  // A frame cut in its header.
  EXPECT_TRUE(Events(l, "\x02@112").empty());
  EXPECT_EQ(l.Silence(), FrameEvent::Wrong);
  EXPECT_NE(l.Reason().find("ended in the count block"), std::string::npos) << l.Reason();
  // Silence while waiting changes nothing; the next frame is read in full.
  EXPECT_EQ(l.Silence(), FrameEvent::None);
  EXPECT_EQ(Events(l, t), std::vector<FrameEvent>{FrameEvent::Complete});
}

TEST(Frame, AfterAMalformedFrameDiscardsUntilSilence) {
  receiver::FrameReader l(100);
  // Declared beyond the limit: rejected at once, the rest of the frame
  // (its ETX included) is skipped, never stored, never answered.
  std::string t = Frame("1000", "0", std::string(5000, 'a'));
  std::string data;
  EXPECT_EQ(Events(l, t, &data), std::vector<FrameEvent>{FrameEvent::Wrong});
  EXPECT_TRUE(l.Skipping());
  EXPECT_EQ(data, "");
  EXPECT_EQ(l.Silence(), FrameEvent::None);
  EXPECT_FALSE(l.Skipping());
  EXPECT_EQ(Events(l, "\x03"), std::vector<FrameEvent>{FrameEvent::Request});
  // Endless data without ETX stops at the declared count.
  receiver::FrameReader m(100);
  EXPECT_EQ(Events(m, "\x02@150\x03\x02@30\x03\x02@2" + std::string(1000, 'b'), &data),
            std::vector<FrameEvent>{FrameEvent::Wrong});
  EXPECT_EQ(data, std::string(50, 'b'));
}

TEST(Csv, FromTheLinesOfTheExport) {
  struct Case {
    std::string exportFile, csv;
  } cases[] = {
      {"", "code,quantity\r\n"},
      {"X123;2,5\r\nX124;3\r\n", "code,quantity\r\nX123,2.5\r\nX124,3\r\n"},
      {"X123;2,5", "code,quantity\r\nX123,2.5\r\n"},           // last line without CR LF
      {"A;B;1,5\r\n", "code,quantity\r\nA;B,1.5\r\n"},          // the quantity follows the last ";"
      {"A,B;1\r\n", "code,quantity\r\n\"A,B\",1\r\n"},          // quoted as RFC 4180 asks
      {"say \"hi\";2\r\n", "code,quantity\r\n\"say \"\"hi\"\"\",2\r\n"},
      {"\x81\x84\xe1;1\r\n", "code,quantity\r\nüäß,1\r\n"},      // code page 437 to UTF-8
      {"LONE\r\n\r\n", "code,quantity\r\nLONE,\r\n"},
      {"[X1]2.5\n", "code,quantity\r\nX1,2.5\r\n"},              // a line of the readings file
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    receiver::RecorderSettings rs;
    rs.out = dir.File("pc.txt");
    rs.csv = dir.File("pc.csv");
    receiver::Recorder r;
    std::string e;
    ASSERT_TRUE(r.Open(rs, &e)) << e;
    ASSERT_TRUE(r.Start());
    r.Data(reinterpret_cast<const uint8_t*>(c.exportFile.data()), c.exportFile.size());
    receiver::Kept k;
    ASSERT_TRUE(r.Keep(&k, &e)) << e;
    EXPECT_EQ(dir.Read("pc.csv"), c.csv) << c.exportFile;
    EXPECT_EQ(dir.Read("pc.txt"), c.exportFile);
  }
}

TEST(ReceiverDuration, Texts) {
  double s = -1;
  EXPECT_TRUE(receiver::ParseDuration("5s", &s));
  EXPECT_DOUBLE_EQ(s, 5);
  EXPECT_TRUE(receiver::ParseDuration("250ms", &s));
  EXPECT_DOUBLE_EQ(s, 0.25);
  EXPECT_TRUE(receiver::ParseDuration("2m", &s));
  EXPECT_DOUBLE_EQ(s, 120);
  EXPECT_TRUE(receiver::ParseDuration("1.5h", &s));
  EXPECT_DOUBLE_EQ(s, 5400);
  EXPECT_TRUE(receiver::ParseDuration("1.5", &s));
  EXPECT_DOUBLE_EQ(s, 1.5);
  for (const char* t : {"", "abc", "5d", "-1s", "0s", "nan", "inf", "1e999"})
    EXPECT_FALSE(receiver::ParseDuration(t, &s)) << t;
}

// Nothing counts until Commit; an existing file is never replaced unless
// asked; a file that cannot be created is known at Open.
TEST(OutputFile, IntegerOrNothing) {
  test::ScratchDir dir;
  std::string e;
  std::string f = dir.File("out.txt");
  {
    receiver::OutputFile o;
    ASSERT_TRUE(o.Open(f, false, &e)) << e;
    ASSERT_TRUE(o.Write("ab"));
    EXPECT_FALSE(dir.Exists("out.txt"));
    ASSERT_TRUE(o.Commit(&e)) << e;
  }
  EXPECT_EQ(dir.Read("out.txt"), "ab");
  {
    receiver::OutputFile o;
    EXPECT_FALSE(o.Open(f, false, &e));
    EXPECT_NE(e.find("already exists"), std::string::npos) << e;
    ASSERT_TRUE(o.Open(f, true, &e)) << e;
    ASSERT_TRUE(o.Write("c"));
    ASSERT_TRUE(o.Restart());  // a new attempt starts empty
    ASSERT_TRUE(o.Write("de"));
    std::string back;
    ASSERT_TRUE(o.ReadBack([&](const uint8_t* p, size_t n) {
      back.append(reinterpret_cast<const char*>(p), n);
      return true;
    }));
    EXPECT_EQ(back, "de");
    ASSERT_TRUE(o.Commit(&e)) << e;
  }
  EXPECT_EQ(dir.Read("out.txt"), "de");
  {
    // Dropped without Commit: the old file stays, no scratch copy is left.
    receiver::OutputFile o;
    ASSERT_TRUE(o.Open(f, true, &e)) << e;
    ASSERT_TRUE(o.Write("zzz"));
  }
  EXPECT_EQ(dir.Read("out.txt"), "de");
  {
    // A file that appears while the data comes is not replaced either.
    receiver::OutputFile o;
    ASSERT_TRUE(o.Open(dir.File("new.txt"), false, &e)) << e;
    dir.Write("new.txt", "theirs");
    EXPECT_FALSE(o.Commit(&e));
    EXPECT_NE(e.find("appeared"), std::string::npos) << e;
  }
  EXPECT_EQ(dir.Read("new.txt"), "theirs");
  receiver::OutputFile o;
  EXPECT_FALSE(o.Open(dir.File("no/such/out.txt"), false, &e));
  EXPECT_NE(e.find("cannot create " + dir.File("no/such/out.txt") + ": No such file"), std::string::npos) << e;
  EXPECT_FALSE(o.Open(dir.Path(), true, &e));
  EXPECT_NE(e.find("is a directory"), std::string::npos) << e;
  size_t file = 0;
  for (auto& x : std::filesystem::directory_iterator(dir.Path())) {
    (void)x;
    ++file;
  }
  EXPECT_EQ(file, 2u);  // out.txt and new.txt: no scratch copy left
}

}  // namespace
