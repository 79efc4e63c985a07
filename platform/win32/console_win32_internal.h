// The parts of the Windows console half that the full screen shares and
// the tests look at directly.
#pragma once

#include <windows.h>

// The PC scan code of a key that gives no character (the cursor block,
// Ins, Del, F1 to F10), or 0.
int console_extended_scan(const KEY_EVENT_RECORD& k);

// What a key record gives outside the full screen: a key code above 0, 0
// with *scan set for an extended key (read as 0 and then the scan code), or
// console_no_key for records that give nothing (key releases, Shift, Ctrl,
// characters outside ASCII).
const int console_no_key = -3;
int console_record_key(const KEY_EVENT_RECORD& k, int* scan);

// The console control handler: Ctrl-C and Ctrl-Break are recorded as the
// break request; closing the window, logging off and shutting down as a
// stop request, after which it holds the process for
// console_close_grace_ms so that the main thread reaches its clean-up.
BOOL WINAPI console_on_control(DWORD type);
extern DWORD console_close_grace_ms;
