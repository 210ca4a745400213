// The program's operations around the VI630 firmware: scanner, beeper and
// buzzer, cursor, fonts, Kermit server mode and the serial port. Each checks
// its argument, fills a register block and issues one or two interrupts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/regs.h"

// Scanner, sound, cursor, fonts, Kermit (INT 21h, 31h, 10h, 09h, 1Fh).
void AttivaScanner(signed char OnOff);
// One poll for a decoded barcode into the caller's zeroed buffer; the
// registers that come back: AL 0 when a code was delivered, BL its symbology,
// AH and BH two status bytes.
REGS LeggiCodiceScanner(char* buffer, size_t dimensione);
template <size_t N>
REGS LeggiCodiceScanner(char (&buffer)[N]) { return LeggiCodiceScanner(buffer, N); }
void Beeper(signed char Frequenza, signed char Durata);
void BuzzerControl(signed char OnOff);
void BeeperVolume(signed char valore);
void BuzzerSound();
void VisualizzaCursore(signed char OnOff);
void CursorType(signed char Type);
void AttivaSmallFont();
void AttivaLargFont();
void AttivaBarcode(signed char OnOff);
void AttivaKermit();

// Serial port (INT 21h function 1Ch, INT 33h).
// The line-settings byte for the readable settings (rate, data bits, parity,
// stop bits); ImpostaSeriale programs it.
uint8_t ByteImpostazioniSeriale(uint16_t BaudRate, uint8_t DataBit, const char* Parity,
                                uint8_t StopBit);
void ImpostaSeriale(uint16_t BaudRate, uint8_t DataBit, const char* Parity, uint8_t StopBit,
                    const char* FlowControl);
// The two settings the program uses, each 8 data bits, no parity, 1 stop
// bit, no flow control: the standard one at 57600 baud (start-up, Kermit,
// the framed transfer, the serial terminal test, and after every download),
// and 19200 baud for the raw serial download, as its start screen names.
void ImpostaSerialeStandard();
void ImpostaSerialeScaricoDiretto();
void ApriSeriale();
void InviaCarattere(uint8_t byte);
// A poll: AH 0 on return means AL holds a received byte.
REGS RiceviCarattere();
void ChiudiSeriale();
