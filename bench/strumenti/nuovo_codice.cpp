// The peer of a stored new code in the performance report: the least that a
// durable stored reading needs, and nothing else. For each code: one read of
// the readings file in 64 KiB blocks, searching "[code]" with memmem; when it
// is not there, open the file for appending, one write of "[code]1" CR LF,
// fsync, close (and, when the append created the file, fsync the directory
// too, so that the new name is on disk).
//
//   nuovo_codice FILE CODE            one code
//   nuovo_codice FILE --codes LIST    every line of LIST, in order
//
// Exit status 0 when every code was stored or found, 1 on an I/O error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// True when "[code]" occurs in the file; -1 on a read error.
int Presente(const char* file, const std::string& cercato) {
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char blocco[65536 + 256];
  const size_t m = cercato.size();
  size_t riporto = 0;
  int esito = 0;
  for (;;) {
    ssize_t n = ::read(fd, blocco + riporto, 65536);
    if (n < 0) {
      esito = -1;
      break;
    }
    if (n == 0) break;
    size_t lunghezza = riporto + static_cast<size_t>(n);
    if (::memmem(blocco, lunghezza, cercato.data(), m) != nullptr) {
      esito = 1;
      break;
    }
    // The last bytes may begin an occurrence that the next block ends.
    riporto = lunghezza < m - 1 ? lunghezza : m - 1;
    std::memmove(blocco, blocco + lunghezza - riporto, riporto);
  }
  ::close(fd);
  return esito;
}

bool Aggiungi(const char* file, const std::string& riga) {
  bool creato = false;
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    creato = true;
  }
  if (fd < 0) return false;
  bool ok = ::write(fd, riga.data(), riga.size()) == static_cast<ssize_t>(riga.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && creato) {
    std::string dir = file;
    size_t barra = dir.rfind('/');
    dir = barra == std::string::npos ? "." : dir.substr(0, barra + 1);
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = d >= 0 && ::fsync(d) == 0;
    if (d >= 0) ::close(d);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[2], "--codes") == 0)) {
    std::fprintf(stderr, "usage: nuovo_codice FILE CODE | nuovo_codice FILE --codes LIST\n");
    return 2;
  }
  std::vector<std::string> codici;
  if (argc == 3) {
    codici.push_back(argv[2]);
  } else {
    std::ifstream lista(argv[3]);
    for (std::string c; std::getline(lista, c);)
      if (!c.empty()) codici.push_back(c);
  }
  for (const auto& c : codici) {
    int p = Presente(argv[1], "[" + c + "]");
    if (p < 0) return 1;
    if (p == 0 && !Aggiungi(argv[1], "[" + c + "]1\r\n")) return 1;
  }
  return 0;
}
