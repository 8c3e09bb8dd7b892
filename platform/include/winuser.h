// Filled in by the Win32 stand-in.
#ifndef MESHGLOW_WINUSER_H
#define MESHGLOW_WINUSER_H
#include <windef.h>
#endif
