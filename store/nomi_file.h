// The terminal's files, all in the current directory: every name the
// program opens, in one place.
#pragma once

// The readings: one record "[" code "]" quantity a line.
inline constexpr char FILE_LETTURE[] = "LETTURE.TXT";
// Scratch copy of a line file while a record is replaced or deleted.
inline constexpr char FILE_PROVVISORIO[] = "TMP.TXT";
// The backups of a cleared data file, newest first.
inline constexpr const char* FILE_GENERAZIONI[4] = {"INUTILE.000", "INUTILE.001", "INUTILE.002",
                                                     "INUTILE.003"};
// The keyboard lock of the acquisition (one byte), and its scratch copy
// while it is replaced.
inline constexpr char FILE_BLOCCO[] = "KEYLOCK.TXT";
inline constexpr char FILE_BLOCCO_PROVVISORIO[] = "KEYLOCK.TMP";
// The export sent to the PC: code ";" quantity, with a decimal comma.
inline constexpr char FILE_EXPORT[] = "LETTURE1.TXT";
// The frame of the framed transfer to the PC program.
inline constexpr char FILE_FRAME[] = "KVSCARIC.TXT";
// The raw serial download's settings: the waits, and the end-of-record
// byte, each with the scratch copy it is rewritten through.
inline constexpr char FILE_RITARDO[] = "RITARDO.TXT";
inline constexpr char FILE_RITARDO_PROVVISORIO[] = "RITARDO.$$$";
inline constexpr char FILE_FINE_RECORD[] = "FINEREC.TXT";
inline constexpr char FILE_FINE_RECORD_PROVVISORIO[] = "FINEREC.$$$";
// The Tools password.
inline constexpr char FILE_PASSWORD[] = "PASSWORD.TXT";
// The battery test's log.
inline constexpr char FILE_BATTERIA[] = "BATTERIA.TXT";
