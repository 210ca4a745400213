// Acquisition of readings and the record screens inside it.
#pragma once
#include <cstdint>

int16_t LeggiBarcode();

void VisualizzaRecord(int16_t RecordAttuale, int16_t TotaleRecord);
int16_t CancellaRecord(int16_t RecordAttuale);
void ModificaRecord(int16_t RecordAttuale);
int16_t FinzioneRicercaLettura();
int16_t VisualizzaBloccaTastiera(int16_t BloccaTastiera, int16_t RecordAttuale,
                                 int16_t TotaleRecord);
