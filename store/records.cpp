// Placeholder until this operation is built; it links the program.
#include "store/store.h"

int16_t ContaRecordDeiFile(const char*, char) { return 0; }
int16_t CercaRecord(const char*, const char*) { return -1; }
void LeggiRecord(const char*, char*, int16_t) {}
void ScriviRecord(const char*, const char*, int16_t) {}
bool AggiungiRecord(const char*, const char*) { return false; }
bool SpostaRecordInFondo(const char*, int16_t, const char*) { return false; }
