// Placeholder until this operation is built; it links the program.
#include "acquisition/acquisition.h"

void VisualizzaRecord(int16_t, int16_t) {}
int16_t CancellaRecord(int16_t) { return 0; }
void ModificaRecord(int16_t) {}
int16_t FinzioneRicercaLettura() { return -1; }
int16_t VisualizzaBloccaTastiera(int16_t b, int16_t, int16_t) { return b; }
