// The main window is laid out at the units of the font its template names,
// as that font was on the screens it was made for: 8 by 16 pixels for 4 by
// 8 dialog units, two pixels a unit each way, at 96 dots per inch. The
// painted rectangles and the 50 x 50 button pictures fit those units only,
// so the window and its controls are put where those units place them,
// whatever font the system gives the template (Wine gives another), and
// every pixel of the layout is scaled by the system's dots per inch.
#pragma once

#include <windows.h>

const int pixels_per_unit = 2;  // at 96 dots per inch

// A length in pixels at 96 dots per inch, at the system's (app.dpi).
int scaled(int pixels);
// The system's dots per inch, once the program has told the system that it
// lays itself out for them (so that the system does not stretch it).
int system_dpi();

// At window creation: the client area at 2 pixels a unit of the template.
void size_window_to_units(HWND window, HINSTANCE instance, const wchar_t* template_name);
// Once the controls exist, before the window first shows: each control at
// 2 pixels a unit. Later calls do nothing.
void place_controls_to_units(HWND window);
