// The entry point: the window class and window, the renderer, and the loop
// that handles one message or draws one frame per turn.
#include <windows.h>

#include "app/app.h"
#include "app/display_settings.h"
#include "render/render_context.h"

static const char ClassName[] = "MY_WINDOWS_CLASS";
static const char WindowTitle[] = "Direct3D (DX9) - Tutorial Ulk : Affichage d'une mesh";

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  DWORD exStyle, style;
  if (DisplaySettings.FullScreen) {
    exStyle = WS_EX_APPWINDOW;
    style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  } else {
    exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
    style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  }

  // Zeroed first, so the loop's first test does not see WM_QUIT.
  MSG msg;
  ZeroMemory(&msg, sizeof(msg));

  WNDCLASSEX windowClass;
  windowClass.cbSize = sizeof(WNDCLASSEX);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = NULL;
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = ClassName;
  windowClass.hIconSm = NULL;
  if (RegisterClassExA(&windowClass) == 0) return E_FAIL;

  // The outer size whose client area is the screen size; always measured for
  // the overlapped window.
  RECT windowRect;
  SetRect(&windowRect, 0, 0, (int)DisplaySettings.ScreenWidth, (int)DisplaySettings.ScreenHeight);
  AdjustWindowRect(&windowRect, WS_OVERLAPPEDWINDOW, FALSE);

  RenderContext.MainWindow =
      CreateWindowExA(exStyle, ClassName, WindowTitle, style, CW_USEDEFAULT, CW_USEDEFAULT,
                      windowRect.right - windowRect.left, windowRect.bottom - windowRect.top, NULL, NULL, instance, NULL);
  if (RenderContext.MainWindow == NULL) return E_FAIL;

  ShowWindow(RenderContext.MainWindow, showCommand);
  UpdateWindow(RenderContext.MainWindow);

  InitRenderer();

  // One message or one frame per turn; never a frame while messages wait.
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      RenderFrame();
    }
  }

  ShutdownRenderer();
  UnregisterClassA(ClassName, instance);
  return (int)msg.wParam;
}
