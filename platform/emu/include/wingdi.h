// gdi32 as far as the product calls it (loaded by name: the product binds
// these functions at run time).
#pragma once

#include "windef.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSPARENT 1
#define OPAQUE 2

#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH

#define LF_FACESIZE 32

// Region types.
#ifndef ERROR
#define ERROR 0
#endif
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

typedef struct tagLOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  // At most 31 characters plus the terminator. With five LONGs and eight BYTEs before it, the
  // record is 60 bytes.
  CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *PLOGFONTA, *LPLOGFONTA;

HFONT WINAPI CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                         DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                         DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);
HGDIOBJ WINAPI GetStockObject(int i);
int WINAPI SetBkMode(HDC hdc, int mode);
int WINAPI GetBkMode(HDC hdc);
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);

#ifdef __cplusplus
}
#endif
