// Filled in by the Win32 stand-in.
#ifndef MESHGLOW_WINGDI_H
#define MESHGLOW_WINGDI_H
#include <windef.h>
#endif
