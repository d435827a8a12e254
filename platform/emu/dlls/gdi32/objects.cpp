// CreateFontA, GetStockObject, SetBkMode, GetBkMode, GetObjectA,
// DeleteObject, CreateRectRgn (gdi32).
//
// Nothing is drawn: a font is its LOGFONTA, a device context its background
// mode, a region its rectangle. Stock objects are fixed values that
// DeleteObject leaves alone.
#include "dlls/gdi32/gdi_objects.h"

#include <cstring>
#include <map>
#include <mutex>

#include "core/machine/debug.h"

namespace emu::gdi {

namespace {

struct Dc {
  HWND hwnd;
  int bk_mode = OPAQUE;
};

// The one lock guards the three maps and the counter together. Fonts, device contexts and regions
// draw their handles from the same counter, which only goes up, so a handle is a key in at most
// one map and a deleted one is not handed out again.
struct Objects {
  std::mutex lock;
  std::map<std::uintptr_t, LOGFONTA> fonts;
  std::map<std::uintptr_t, Dc> dcs;
  std::map<std::uintptr_t, RECT> regions;
  std::uintptr_t next = 0x0A0A0010;
};

Objects& objects() {
  // Allocated once and never freed, so calls made while the process runs its static destructors
  // still find a live lock and maps.
  static Objects* o = new Objects;
  return *o;
}

// WHITE_BRUSH (0) to DEFAULT_GUI_FONT (17), DC_BRUSH (18), DC_PEN (19).
constexpr int stock_count = 20;
constexpr std::uintptr_t stock_base = 0x01900010;

bool is_stock(HGDIOBJ h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  // Index 9 is a gap in the range: 0x01900019 is not a stock handle, just as GetStockObject
  // refuses 9. The two checks must change together.
  return v >= stock_base && v < stock_base + stock_count && v != stock_base + 9;
}

}  // namespace

HDC create_dc(HWND hwnd) {
  std::lock_guard<std::mutex> lock(objects().lock);
  std::uintptr_t v = objects().next++;
  // Only the window is given; the background mode takes its default, OPAQUE.
  objects().dcs[v] = Dc{hwnd};
  return reinterpret_cast<HDC>(v);
}

bool delete_dc(HDC hdc) {
  std::lock_guard<std::mutex> lock(objects().lock);
  // False for an unknown handle or a second delete. DeleteObject does not look among device
  // contexts, so this is the way one goes away.
  return objects().dcs.erase(reinterpret_cast<std::uintptr_t>(hdc)) != 0;
}

bool region_rect(HRGN region, RECT* rect) {
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().regions.find(reinterpret_cast<std::uintptr_t>(region));
  if (it == objects().regions.end()) return false;
  *rect = it->second;
  return true;
}

bool set_region_rect(HRGN region, const RECT& rect) {
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().regions.find(reinterpret_cast<std::uintptr_t>(region));
  if (it == objects().regions.end()) return false;
  // Stored as given: the ordering of corners and the zeroing of empty boxes happen in
  // CreateRectRgn, not here.
  it->second = rect;
  return true;
}

// Lookup, copy and removal happen under one hold of the lock, so of two threads taking the same
// region just one succeeds. DeleteObject on the handle fails afterwards.
bool take_region(HRGN region, RECT* rect) {
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().regions.find(reinterpret_cast<std::uintptr_t>(region));
  if (it == objects().regions.end()) return false;
  *rect = it->second;
  objects().regions.erase(it);
  return true;
}

}  // namespace emu::gdi

using namespace emu::gdi;

extern "C" HFONT WINAPI CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                                    DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                                    DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                                    DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  // Zeroing first also terminates the face name: the copy below writes at most 31 characters,
  // leaving the last of the 32 at zero.
  LOGFONTA f{};
  f.lfHeight = cHeight;
  f.lfWidth = cWidth;
  f.lfEscapement = cEscapement;
  f.lfOrientation = cOrientation;
  f.lfWeight = cWeight;
  f.lfItalic = static_cast<BYTE>(bItalic);
  f.lfUnderline = static_cast<BYTE>(bUnderline);
  f.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  f.lfCharSet = static_cast<BYTE>(iCharSet);
  f.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  f.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  f.lfQuality = static_cast<BYTE>(iQuality);
  f.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  if (pszFaceName) std::strncpy(f.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  std::lock_guard<std::mutex> lock(objects().lock);
  std::uintptr_t v = objects().next++;
  objects().fonts[v] = f;
  return reinterpret_cast<HFONT>(v);
}

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
  if (i < 0 || i >= stock_count || i == 9) return nullptr;
  // The handle encodes the index: 17 gives 0x01900021. No entry is stored, so GetObjectA does not
  // find stock fonts.
  return reinterpret_cast<HGDIOBJ>(stock_base + static_cast<std::uintptr_t>(i));
}

extern "C" int WINAPI SetBkMode(HDC hdc, int mode) {
  // The mode is checked before the handle, so a call with both wrong reports
  // ERROR_INVALID_PARAMETER. Zero can mean failure because neither mode has that value.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  if (it == objects().dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  int previous = it->second.bk_mode;
  it->second.bk_mode = mode;
  return previous;
}

extern "C" int WINAPI GetBkMode(HDC hdc) {
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  if (it == objects().dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.bk_mode;
}

extern "C" int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(objects().lock);
  auto it = objects().fonts.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == objects().fonts.end()) {
    EMU_NOT_IMPLEMENTED("gdi32", "objects other than fonts");
    return 0;
  }
  if (!pv) return static_cast<int>(sizeof(LOGFONTA));
  // The size is cast to int to keep the comparison signed: a negative count stays negative and
  // returns 0 below, rather than turning into a huge unsigned one. A short count copies just the
  // front of the structure.
  int n = c < static_cast<int>(sizeof(LOGFONTA)) ? c : static_cast<int>(sizeof(LOGFONTA));
  if (n <= 0) return 0;
  std::memcpy(pv, &it->second, static_cast<std::size_t>(n));
  return n;
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  if (is_stock(ho)) return TRUE;
  std::lock_guard<std::mutex> lock(objects().lock);
  if (objects().fonts.erase(reinterpret_cast<std::uintptr_t>(ho))) return TRUE;
  if (objects().regions.erase(reinterpret_cast<std::uintptr_t>(ho))) return TRUE;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// An empty rectangle makes the empty region, whose box is all zeros.
extern "C" HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  // Corners may come in any order: (30, 5, 10, 20) is stored as left 10, top 5, right 30, bottom
  // 20.
  RECT r{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
  if (r.left == r.right || r.top == r.bottom) r = RECT{0, 0, 0, 0};
  std::lock_guard<std::mutex> lock(objects().lock);
  std::uintptr_t v = objects().next++;
  objects().regions[v] = r;
  return reinterpret_cast<HRGN>(v);
}
