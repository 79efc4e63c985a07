#include "windows/ctl3d.h"

static HINSTANCE registered_instance = nullptr;
static int auto_subclass = 0;

int ctl3d_register(HINSTANCE instance) {
  if (registered_instance || !instance) return 0;
  registered_instance = instance;
  return 1;
}

int ctl3d_auto_subclass(HINSTANCE instance) {
  if (!registered_instance || instance != registered_instance) return 0;
  auto_subclass = 1;
  return 1;
}

// The controls take the system's colours as they are drawn; nothing is
// cached that would need renewing.
int ctl3d_color_change() { return registered_instance ? 1 : 0; }

int ctl3d_unregister(HINSTANCE instance) {
  if (!registered_instance || instance != registered_instance) return 0;
  registered_instance = nullptr;
  auto_subclass = 0;
  return 1;
}

int ctl3d_registered() { return registered_instance ? 1 : 0; }
