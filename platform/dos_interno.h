// What the pieces of the DOS file layer share: the terminal directory's
// descriptor and its file system's times (dos_directory.cpp), the confined
// open and the looks by name (dos_apertura.cpp), the problems met, the fault
// hook and the one fsync (dosfile.cpp); the buffered File (dos_file.cpp)
// uses them all. Included by those files alone.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/dosfile.h"

struct statx;

namespace dos::interno {

// A File's buffer.
inline constexpr size_t DIMENSIONE_BUFFER = 64 * 1024;

extern std::string g_directory;  // the terminal directory's path, as set
extern Guasto g_guasto;
extern unsigned g_impostazione;  // how many times the directory was set

// ---- the directory (dos_directory.cpp)
// The directory's descriptor, opened at its first use; -1 with errno when
// it cannot be opened.
int Directory_fd();
// What the times of the directory's file system tell of a later change,
// asked once, at the first stamp: Fini, the file system keeps nanoseconds
// and stamps a change with the clock's tick (ext4, XFS, Btrfs, tmpfs), so a
// change after the tick a file's ctime shows gets a later one; Multigrana,
// besides, a file whose times were looked at gets at its next change a
// time later than the one seen, even within the same tick (the same file
// systems on Linux 6.13 and later). Grossi: anything else, whose times may
// be as coarse as two seconds.
enum class Tempi { NonChiesti, Grossi, Fini, Multigrana };
Tempi TempiDellaDirectory();

// ---- problems, notes and the fault hook (dosfile.cpp)
enum class Genere { Nessuno, Rifiuto, Lettura, Scrittura };
// True when the fault hook wants this step to fail; errno is then set as a
// full disk (writes) or a failing one (reads) would set it.
bool Guastato(Passo passo, const char* nome);
std::string InDirectory(const char* nome);
void Registra(Genere genere, const char* nome, std::string testo);
// An error of the system call just made (errno), reading or writing `nome`.
void ErroreDiSistema(Genere genere, const char* nome);
// The problems and the notes of an earlier directory forgotten.
void DimenticaProblemi();
// The one fsync of the file layer (see dosfile.cpp).
bool Sincronizzato(int fd, const char* nome);
// `nome` is there but is no plain file: refused, with what it is.
bool Rifiuta(const char* nome, mode_t m);
bool RifiutaCollegamenti(const char* nome, nlink_t n);

// ---- names of the directory (dos_apertura.cpp)
// What the name is, without following it. False with errno when it cannot
// be told (ENOENT: there is nothing of that name).
bool Guarda(const char* nome, struct stat* st);
// The stamp of `nome` under `fd` (with AT_EMPTY_PATH: of `fd` itself), and
// what statx tells of it.
bool Timbra(int fd, const char* nome, int flag, Impronta* impronta, struct statx* x);
// Opens one name of the directory; links are never followed.
int ApriNome(const char* nome, int flag, mode_t permessi);
// An open that failed: the reason, told as a refusal when the name turned
// out to be no plain file.
bool AperturaFallita(const char* nome, Genere genere);

}  // namespace dos::interno
