// A window of the stand-in that presents one flat 800x600 frame on every idle
// turn, so that its picture can be read back after the window is resized;
// Escape or closing ends it.
#include <windows.h>

#include <vector>

#include "platform/win32/win32_present.h"

static LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE || (message == WM_KEYDOWN && wParam == VK_ESCAPE)) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int main() {
  WNDCLASSEX c = {};
  c.cbSize = sizeof(WNDCLASSEX);
  c.lpfnWndProc = ProbeProc;
  c.lpszClassName = "PRESENT_PROBE";
  RegisterClassExA(&c);
  RECT r;
  SetRect(&r, 0, 0, 800, 600);
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExA(0, "PRESENT_PROBE", "Present probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, NULL, NULL, NULL, NULL);
  if (window == NULL) return 1;
  std::vector<DWORD> frame(800 * 600, 0x00336699);
  MSG msg = {};
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      Win32PresentFrame(window, frame.data(), 800, 600, 800 * 4);
    }
  }
  return (int)msg.wParam;
}
