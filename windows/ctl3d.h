// The four calls of the 3D-controls library, kept as the program's own
// small layer. Win32 draws dialogs and controls three-dimensional by itself
// (the templates ask for it with DS_3DLOOK), so no control is subclassed;
// the layer keeps the registration, so that calls out of order show.
#pragma once

#include <windows.h>

// 1 on success, 0 when the call comes out of order.
int ctl3d_register(HINSTANCE instance);
int ctl3d_auto_subclass(HINSTANCE instance);
int ctl3d_color_change();
int ctl3d_unregister(HINSTANCE instance);
// 1 between register and unregister.
int ctl3d_registered();
