// Pieces of the interactive terminal that need no screen, one file each:
// what each PC key means and what the keys do on each screen
// (terminal_ui_keys), the texts of the status lines (terminal_ui_status),
// the symbologies a scan can be given (terminal_ui_symbologies), UTF-8 text
// (terminal_ui_text), and the layout of the window (terminal_ui_window).
#pragma once
#include "host/terminal_ui_keys.h"
#include "host/terminal_ui_status.h"
#include "host/terminal_ui_symbologies.h"
#include "host/terminal_ui_text.h"
#include "host/terminal_ui_window.h"
