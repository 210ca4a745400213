// Download to the PC: export conversion, paced sender, raw serial download
// with its settings, framed transfer.
#pragma once
#include <cstdint>

namespace dos {
class File;
}

void FiltraLetture(const char* FileSorgente, const char* FileDestinatario);
int16_t InviaFileAllaSeriale(const char* NomeDelFile, int16_t DelayCarattere,
                             int16_t DelayRecord, uint8_t CarattereFineRecord,
                             uint8_t StaiZitto);
void ScaricaDatiNuova(const char* NomeDelFile);
int16_t VAVuzirud2(const char* FileSorgente);

// A file being written could not be made whole: it is closed and removed,
// so that no half-made file is ever sent, and the program ends naming
// `Colpevole` (the file written, or the source that could not be read).
[[noreturn]] void ScartaFile(dos::File& File, const char* NomeDelFile, const char* Colpevole);
