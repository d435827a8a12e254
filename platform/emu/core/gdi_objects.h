// GDI objects of the emulation (gdi32): stock objects, fonts and device
// contexts, for gdi32's functions and for user32's GetDC.
#pragma once

#include <windows.h>

namespace emu::gdi {

HDC create_dc(HWND hwnd);
bool delete_dc(HDC hdc);

}  // namespace emu::gdi
