// GDI objects of the emulation (gdi32): stock objects, fonts, device
// contexts and rectangular regions, for gdi32's functions and for user32's
// GetDC and window regions.
#pragma once

#include <windows.h>

namespace emu::gdi {

HDC create_dc(HWND hwnd);
bool delete_dc(HDC hdc);

// A region's rectangle (empty for an empty region); false for no region.
bool region_rect(HRGN region, RECT* rect);
bool set_region_rect(HRGN region, const RECT& rect);
// The region handed to the system: its rectangle, and the object gone.
bool take_region(HRGN region, RECT* rect);

}  // namespace emu::gdi
