// The Win32 subset that the stand-in implements.
#ifndef MESHGLOW_WINDOWS_H
#define MESHGLOW_WINDOWS_H

#include <windef.h>
#include <winerror.h>
#include <unknwn.h>
#include <wingdi.h>
#include <winuser.h>
#include <winbase.h>

#endif
