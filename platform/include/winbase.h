// The few kernel32 helpers that the stand-in implements.
#ifndef MESHGLOW_WINBASE_H
#define MESHGLOW_WINBASE_H

#include <string.h>
#include <windef.h>

#define ZeroMemory(destination, length) memset((destination), 0, (length))
#define FillMemory(destination, length, fill) memset((destination), (fill), (length))
#define CopyMemory(destination, source, length) memcpy((destination), (source), (length))
#define MoveMemory(destination, source, length) memmove((destination), (source), (length))

#ifdef __cplusplus
extern "C" {
#endif

// Length of a null-terminated string in bytes, without the terminator; 0 for NULL.
int WINAPI lstrlenA(LPCSTR string);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

#ifdef __cplusplus
}
#endif

// The program's entry, written by the application and called by the process start-up.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

#define lstrlen lstrlenA
#define GetModuleHandle GetModuleHandleA

#endif
