// Acquisition of readings and the record screens inside it.
#pragma once
#include <cstdint>

int16_t LeggiBarcode();

// `Letto`, when given, is the record already read (as LeggiRecord gives it):
// it is shown without reading the file again.
void VisualizzaRecord(int16_t RecordAttuale, int16_t TotaleRecord, const char* Letto = nullptr);
int16_t CancellaRecord(int16_t RecordAttuale);
void ModificaRecord(int16_t RecordAttuale);
// `Trovato`, when given (128 bytes), receives the record found, from the
// search's own read of the file.
int16_t FinzioneRicercaLettura(char* Trovato = nullptr);
int16_t VisualizzaBloccaTastiera(int16_t BloccaTastiera, int16_t RecordAttuale,
                                 int16_t TotaleRecord);
