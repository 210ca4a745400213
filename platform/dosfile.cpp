// The DOS file layer's problems and notes: what went wrong last (for the
// message at the end of the program), the notes for the person running it,
// the fault hook of the tests and the one fsync of the layer. The directory
// (dos_directory.cpp), the confined open and the names (dos_apertura.cpp)
// and the buffered File (dos_file.cpp) report through these.
#include "platform/dosfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dos_interno.h"

namespace dos {
namespace interno {

std::string g_directory = ".";
Guasto g_guasto = nullptr;
unsigned g_impostazione = 0;

namespace {

// What went wrong last, for the message at the end of the program.
struct Problema {
  Genere genere = Genere::Nessuno;
  std::string file, testo;  // testo: the whole sentence for a refusal, the cause otherwise
};
Problema g_problema;
std::vector<std::string> g_note;
std::set<std::string> g_dette;  // notes given out for this directory: each is said once
std::string g_motivoFine, g_fileFine;

const char* CheCosE(mode_t m) {
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO (named pipe)";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool Guastato(Passo passo, const char* nome) {
  if (g_guasto != nullptr && g_guasto(passo, nome)) {
    errno = passo == Passo::Lettura ? EIO : ENOSPC;
    return true;
  }
  return false;
}

std::string InDirectory(const char* nome) { return std::string(nome) + " in " + g_directory; }

void Registra(Genere genere, const char* nome, std::string testo) {
  g_problema = {genere, nome, std::move(testo)};
  std::string nota;
  switch (genere) {
    case Genere::Rifiuto: nota = g_problema.testo; break;
    case Genere::Lettura: nota = InDirectory(nome) + " could not be read: " + g_problema.testo; break;
    case Genere::Scrittura: nota = InDirectory(nome) + " could not be written: " + g_problema.testo; break;
    case Genere::Nessuno: return;
  }
  Annota(nota);
}

void ErroreDiSistema(Genere genere, const char* nome) {
  int e = errno;
  Registra(genere, nome, std::strerror(e));
  errno = e;
}

void DimenticaProblemi() {
  g_problema = {};
  g_dette.clear();
}

// ---- the commit path: the one fsync of the file layer
//
// Every sync of a file or of the directory is made here. The real call comes
// first, made again while a signal breaks it off; then the fault hook sees
// it, done, with its result in errno (0: it succeeded), and may still make
// it fail (with the error it leaves in errno, EINTR making the sync again,
// or ENOSPC). `nome` is the file, or "." for the directory, which some file
// systems cannot sync (EINVAL): nothing to wait for there.
bool Sincronizzato(int fd, const char* nome) {
  const bool directory = std::strcmp(nome, ".") == 0;
  for (;;) {
    int e = ::fsync(fd) == 0 ? 0 : errno;
    if (g_guasto != nullptr) {
      errno = e;
      if (g_guasto(Passo::Sincronizzazione, nome)) e = errno != 0 ? errno : ENOSPC;
    }
    if (e == EINTR) continue;
    if (e == 0 || (directory && e == EINVAL)) return true;
    errno = e;
    ErroreDiSistema(Genere::Scrittura, nome);
    return false;
  }
}

bool Rifiuta(const char* nome, mode_t m) {
  Registra(Genere::Rifiuto, nome, InDirectory(nome) + " is " + CheCosE(m) + ", not a file");
  errno = S_ISDIR(m) ? EISDIR : EINVAL;
  return false;
}

bool RifiutaCollegamenti(const char* nome, nlink_t n) {
  std::string altri = std::to_string(n - 1) + (n == 2 ? " other hard link" : " other hard links");
  Registra(Genere::Rifiuto, nome,
           InDirectory(nome) + " has " + altri + ": writing it in place would change another file too");
  errno = EMLINK;
  return false;
}

}  // namespace interno

using namespace interno;

void ImpostaGuasto(Guasto guasto) { g_guasto = guasto; }

void Annota(const std::string& testo) {
  if (g_dette.count(testo) == 0 && std::find(g_note.begin(), g_note.end(), testo) == g_note.end())
    g_note.push_back(testo);
}

namespace {
// What ConsegnaNote does when there is something to hand over, out of line:
// every key poll comes to ConsegnaNote, which is then a check and a return.
[[gnu::noinline]] void ConsegnaNoteInAttesa() {
  // A problem older than the last key read is no reason for a later end.
  g_problema = {};
  std::vector<std::string> note;
  note.swap(g_note);
  for (const auto& n : note) {
    g_dette.insert(n);
    platform::Nota(n);
  }
}
}  // namespace

void ConsegnaNote() {
  if (!g_note.empty() || g_problema.genere != Genere::Nessuno) ConsegnaNoteInAttesa();
}

void FissaMotivoFine(const char* nome) {
  const Problema& p = g_problema;
  const std::string n = nome ? nome : "";
  std::string motivo;
  switch (p.genere) {
    case Genere::Rifiuto: motivo = p.testo; break;
    case Genere::Lettura:
      motivo = "the file " + p.file + " could not be read: " + p.testo + " (in " + g_directory + ")";
      break;
    case Genere::Scrittura:
      motivo = "the file " + n + " could not be written: " +
               (p.file == n ? "" : p.file == "." ? "the directory: " : p.file + ": ") + p.testo + " (in " +
               g_directory + ")";
      break;
    case Genere::Nessuno: motivo = "the file " + n + " could not be written"; break;
  }
  // What the end message says is not given again as a note.
  std::string nota;
  switch (p.genere) {
    case Genere::Rifiuto: nota = p.testo; break;
    case Genere::Lettura: nota = InDirectory(p.file.c_str()) + " could not be read: " + p.testo; break;
    case Genere::Scrittura: nota = InDirectory(p.file.c_str()) + " could not be written: " + p.testo; break;
    case Genere::Nessuno: break;
  }
  if (!nota.empty()) g_note.erase(std::remove(g_note.begin(), g_note.end(), nota), g_note.end());
  g_motivoFine = motivo;
  g_fileFine = n;
  g_problema = {};
}

const std::string& NomeFileFine() { return g_fileFine; }

std::string MotivoFine(const std::string& nome) {
  if (!g_motivoFine.empty() && g_fileFine == nome) return g_motivoFine;
  return "the file " + nome + " could not be written";
}

}  // namespace dos
