// Stock objects of gdi32, the one part of it that the stand-in implements, and
// the palette entry that Direct3D's palettes hold.
#ifndef MESHGLOW_WINGDI_H
#define MESHGLOW_WINGDI_H

#include <windef.h>

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH

// One colour of a logical palette.
typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

#ifdef __cplusplus
extern "C" {
#endif

// A handle to one of the stock brushes above; NULL for any other index.
HGDIOBJ WINAPI GetStockObject(int index);

#ifdef __cplusplus
}
#endif

#endif
