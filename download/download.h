// Download to the PC: export conversion, paced sender, raw serial download
// with its settings, framed transfer.
#pragma once
#include <cstdint>

void FiltraLetture(const char* FileSorgente, const char* FileDestinatario);
int16_t InviaFileAllaSeriale(const char* NomeDelFile, int16_t DelayCarattere,
                             int16_t DelayRecord, uint8_t CarattereFineRecord,
                             uint8_t StaiZitto);
void ScaricaDatiNuova(const char* NomeDelFile);
int16_t VAVuzirud2(const char* FileSorgente);
