// The application shell: the entry point and the window procedure.
#ifndef MESHGLOW_APP_APP_H
#define MESHGLOW_APP_APP_H

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
