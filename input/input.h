// Waiting for a scan or a key, the one-line field editor, number text and
// busy-wait delays.
#pragma once
#include <cstdint>

// Scanner wait: ESITO_LETTURA with the code in Stringa (128 bytes), the code
// of the key that ended the wait, or TASTO_ESC after the inactivity timeout.
uint8_t VaiConLoScanner(char* Stringa);

// Field editor: 1 for ENT, otherwise the ending key (TASTO_ESC, TASTO_F3).
// `c` is the first character, already read by the caller; StringaOperatore
// is the caller's 128-byte buffer; AlfaNumerico 0 for numeric mode.
uint8_t VaiConLaTastiera(int16_t c, char* StringaOperatore, uint8_t AlfaNumerico,
                         int16_t GotoX, int16_t GotoY, int16_t Lunghezza);

// Number text.
double FloatDaStringa(const char* StringaNumero);
int16_t InteroDaStringa(const char* cifra);

// Busy wait of 60 x Fine loop steps; none for Fine <= 0.
void Ritardo(int16_t Fine);
