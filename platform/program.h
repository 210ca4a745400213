// Ending the program from inside an operation.
#pragma once

// Ends the program after the end-of-program screen because `NomeDelFile`
// could not be written. Does not return.
[[noreturn]] void TerminaProgrammaFileNonScrivibile(const char* NomeDelFile);
