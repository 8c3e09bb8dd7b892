// Filled in by the Win32 stand-in.
#ifndef MESHGLOW_WINBASE_H
#define MESHGLOW_WINBASE_H
#include <windef.h>
#endif
