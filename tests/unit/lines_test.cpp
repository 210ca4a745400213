// Serial lines with real peers: a pty opened by the test, TCP sockets, a
// socat pty pair standing for a serial cable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include "host/run.h"
#include "serial/line.h"
#include "tests/unit/lines_support.h"
#include "tests/unit/session_support.h"

namespace {

std::vector<uint8_t> EveryByte() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Every byte value from the line to the peer at the descriptor `peer`, then
// back from the peer to the line, unchanged both ways.
void ExchangeEveryByte(serial::Line& l, int peer) {
  auto all = EveryByte();
  l.Write(all.data(), all.size());
  EXPECT_EQ(test::ReadFd(peer, 256), all);
  test::WriteFd(peer, all);
  EXPECT_EQ(test::ReadFrom(l, 256), all);
}

int Connect(unsigned port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

unsigned PortOf(const serial::Line& l) {
  std::string d = l.Description();
  return static_cast<unsigned>(std::stoul(d.substr(d.rfind(':') + 1)));
}

TEST(Lines, BadSpecs) {
  struct Case {
    const char* spec;
    const char* error;
  } cases[] = {
      {"bogus", "there is no device bogus (a SPEC that is not none, pty, tcp:HOST:PORT or tcp-listen:PORT"},
      {"script", "there is no device script"},
      {"tcp:localhost", "expected tcp:HOST:PORT"},
      {"tcp:127.0.0.1:0", "port from 1 to 65535"},
      {"tcp-listen:70000", "port from 0 to 65535"},
      {"tcp-listen:abc", "port from 0 to 65535"},
      {"/nonexistent/ttyUSB9", "there is no device /nonexistent/ttyUSB9"},
      {"/dev/null", "is not a serial device"},
  };
  for (const Case& c : cases) {
    std::string e;
    EXPECT_EQ(serial::OpenLine(c.spec, &e), nullptr) << c.spec;
    EXPECT_NE(e.find(c.error), std::string::npos) << c.spec << ": " << e;
  }
}

// A SPEC that is no kind word is a path, relative or absolute, with or
// without a slash: a name in the current directory (a link to a pty, as
// socat's link= makes) opens as a device. One that does not exist says so
// and names the kinds, as the program takes them.
TEST(Lines, ASpecThatIsNoKindWordIsAPath) {
  test::ScratchDir dir;
  std::string e;
  auto far = serial::OpenLine("pty", &e);
  ASSERT_TRUE(far) << e;
  std::filesystem::create_symlink(far->Path(), dir.File("pc1"));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  auto near = serial::OpenLine("pc1", &e);
  auto missing = serial::OpenLine("pc2", &e, serial::LineKindsInWords(false));
  std::filesystem::current_path(before);
  ASSERT_TRUE(near) << e;
  EXPECT_EQ(near->Description(), "pc1");
  uint8_t b = 'x';
  near->Write(&b, 1);
  EXPECT_EQ(test::ReadFrom(*far, 1), std::vector<uint8_t>{'x'});
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(e, "there is no device pc2 (a SPEC that is not pty, tcp:HOST:PORT or tcp-listen:PORT is the path of "
               "a serial device, such as /dev/ttyUSB0 or ./pc1)");
  EXPECT_EQ(serial::LineKindsInWords(true, {&host::kScriptLine, 1}),
            "none, script, pty, tcp:HOST:PORT or tcp-listen:PORT");
}

TEST(Lines, NoneDiscardsAndReceivesNothing) {
  std::string e;
  auto l = serial::OpenLine("none", &e);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->IsRealTime());
  EXPECT_EQ(l->Description(), "none");
  uint8_t b[4] = {1, 2, 3, 4};
  l->Write(b, 4);
  EXPECT_EQ(l->Read(b, 4), 0u);
}

TEST(Lines, PtyPassesEveryByteBothWays) {
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  EXPECT_TRUE(l->IsRealTime());
  ASSERT_EQ(l->Description(), "pty " + l->Path());
  struct stat st{};
  ASSERT_EQ(::stat(l->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The peer opens, exchanges every byte value, closes and comes back: the
  // line notices nothing.
  for (int round = 0; round < 2; ++round) {
    int peer = ::open(l->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    ExchangeEveryByte(*l, peer);
    EXPECT_TRUE(l->Drain(1000));
    ::close(peer);
  }
  EXPECT_EQ(l->Dropped(), 0u);
}

TEST(Lines, PtyWithoutAReaderNeverBlocksAndCountsTheLost) {
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  std::vector<std::string> note;
  l->note = [&](const std::string& n) { note.push_back(n); };
  std::vector<uint8_t> block(4096, 'x');
  for (int i = 0; i < 100; ++i) l->Write(block.data(), block.size());
  EXPECT_GT(l->Dropped(), 0u);
  EXPECT_LT(l->Dropped(), 100u * 4096u);
  ASSERT_FALSE(note.empty());
  EXPECT_NE(note[0].find("dropping what is sent"), std::string::npos) << note[0];
  EXPECT_FALSE(l->Drain(50));

  // Once a reader drains the line everything it kept arrives (the line
  // passes on what waits whenever it is used), and the next write reports
  // how much was lost.
  int peer = ::open(l->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  size_t kept = 100u * 4096u - l->Dropped(), arrived = 0;
  for (int i = 0; i < 200 && arrived < kept; ++i) {
    uint8_t b[1];
    l->Read(b, 1);
    arrived += test::ReadFd(peer, kept - arrived, 20).size();
  }
  EXPECT_EQ(arrived, kept);
  uint8_t z = 'z';
  l->Write(&z, 1);
  EXPECT_NE(note.back().find("byte(s) were dropped"), std::string::npos) << note.back();
  EXPECT_EQ(test::ReadFd(peer, 1), std::vector<uint8_t>{'z'});
  ::close(peer);
}

TEST(Lines, TcpListenOnLoopbackOnlyOnePeerAtATime) {
  std::string e;
  auto l = serial::OpenLine("tcp-listen:0", &e);
  ASSERT_TRUE(l) << e;
  EXPECT_EQ(l->Description().rfind("tcp-listen 127.0.0.1:", 0), 0u) << l->Description();
  unsigned port = PortOf(*l);

  // Bytes sent before a peer wait for it.
  l->Write(test::Byte("early").data(), 5);
  int a = Connect(port);
  ASSERT_GE(a, 0);
  uint8_t b[8];
  EXPECT_EQ(l->Read(b, sizeof b), 0u);  // accepts the peer
  EXPECT_EQ(test::ReadFd(a, 5), test::Byte("early"));
  auto all = EveryByte();
  test::WriteFd(a, all);
  EXPECT_EQ(test::ReadFrom(*l, 256), all);
  l->Write(all.data(), all.size());
  EXPECT_EQ(test::ReadFd(a, 256), all);

  // The peer leaves; a later one takes its place.
  ::close(a);
  EXPECT_TRUE(test::ReadFrom(*l, 1, 300).empty());
  int c = Connect(port);
  ASSERT_GE(c, 0);
  test::WriteFd(c, test::Byte("again"));
  EXPECT_EQ(test::ReadFrom(*l, 5), test::Byte("again"));
  l->Write(test::Byte("ok").data(), 2);
  EXPECT_EQ(test::ReadFd(c, 2), test::Byte("ok"));
  ::close(c);
}

TEST(Lines, TcpConnectsToAPeer) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));

  std::string e;
  auto l = serial::OpenLine("tcp:127.0.0.1:" + port, &e);
  ASSERT_TRUE(l) << e;
  EXPECT_EQ(l->Description(), "tcp 127.0.0.1:" + port);
  int peer = ::accept(s, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ExchangeEveryByte(*l, peer);

  // The peer goes: the line says so and drops what follows.
  std::vector<std::string> note;
  l->note = [&](const std::string& n) { note.push_back(n); };
  ::close(peer);
  EXPECT_TRUE(test::ReadFrom(*l, 1, 300).empty());
  EXPECT_EQ(l->Fd(), -1);
  const auto all = EveryByte();
  l->Write(all.data(), 10);
  EXPECT_EQ(l->Dropped(), 10u);
  ASSERT_GE(note.size(), 2u);
  EXPECT_NE(note[0].find("closed the connection"), std::string::npos);
  ::close(s);

  // Nobody listening: a clear error.
  EXPECT_EQ(serial::OpenLine("tcp:127.0.0.1:" + port, &e), nullptr);
  EXPECT_NE(e.find("cannot connect to 127.0.0.1:" + port), std::string::npos) << e;
}

TEST(Lines, DeviceOnASocatPair) {
  if (!test::ProgramPresent("socat")) GTEST_SKIP() << "socat is not installed";
  test::ScratchDir dir;
  test::SocatPair pair(dir.Path());
  ASSERT_TRUE(pair.Ready());
  std::string e;
  auto l = serial::OpenLine(pair.A(), &e);
  ASSERT_TRUE(l) << e;
  EXPECT_EQ(l->Description(), pair.A());

  serial::Settings s;
  s.baud = 19200;
  s.dataBits = 7;
  s.parity = 'E';
  s.stopBits = 2;
  s.flow = 2;
  l->Apply(s);
  termios t{};
  ASSERT_EQ(::tcgetattr(l->Fd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  // (a pty always keeps 8 bits without parity, whatever is asked)
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);

  l->Apply(serial::Settings{});  // 57600 8N1, no flow control
  ASSERT_EQ(::tcgetattr(l->Fd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B57600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));

  int peer = test::OpenRawTty(pair.B());
  ASSERT_GE(peer, 0);
  ExchangeEveryByte(*l, peer);
  ::close(peer);
}

}  // namespace
