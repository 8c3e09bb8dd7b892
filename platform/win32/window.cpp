// Window classes and windows. Each window is an SDL window whose size is the
// client area; the frame that AdjustWindowRect adds is the classic Windows
// frame, so that an outer size made by it gives back the client size asked for.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "platform/win32/win32_internal.h"
#include "platform_report.h"

namespace win32 {
namespace {

// Classic frame metrics: sizing frame, dialog frame, thin border, client edge,
// caption and menu bar.
constexpr int kSizingFrame = 4;
constexpr int kDialogFrame = 3;
constexpr int kBorder = 1;
constexpr int kClientEdge = 2;
constexpr int kCaption = 19;
constexpr int kMenuBar = 19;

// The size of a window made with CW_USEDEFAULT as its width.
constexpr int kDefaultClientWidth = 640;
constexpr int kDefaultClientHeight = 480;

std::vector<WindowClass> Classes;
std::vector<Window *> Windows;
ATOM NextAtom = 0xC000;  // the range of registered class atoms
bool VideoReady = false;
bool OnScreen = false;

bool IsAtom(LPCSTR name) { return ((ULONG_PTR)name >> 16) == 0; }

WindowClass *FindClass(LPCSTR name) {
  if (name == NULL) return NULL;
  for (WindowClass &c : Classes) {
    if (IsAtom(name) ? c.atom == (ATOM)(ULONG_PTR)name : strcasecmp(c.name.c_str(), name) == 0) return &c;
  }
  return NULL;
}

// The display servers named by the environment, as SDL's list of drivers to try.
// Left to itself SDL would fall back to its offscreen driver and run without
// any display; a program that wants a window must hear that it has none.
const char *DisplayDrivers() {
  bool x11 = getenv("DISPLAY") != NULL, wayland = getenv("WAYLAND_DISPLAY") != NULL;
  if (x11 && wayland) return "x11,wayland";
  if (x11) return "x11";
  if (wayland) return "wayland";
  return NULL;
}

// SDL's video, once; SDL_VIDEODRIVER, when set, chooses the driver itself.
bool StartVideo() {
  if (VideoReady) return true;
  if (getenv("SDL_VIDEODRIVER") == NULL) {
    const char *drivers = DisplayDrivers();
    if (drivers == NULL) {
      ReportFailure("no display could be opened (DISPLAY is not set)");
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
  }
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Frames go to the server's own window framebuffer (shared memory under X),
  // never through a GL texture that could wait for the vertical retrace.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");  // a window does not hold off the screen saver
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char *display = getenv("DISPLAY");
    ReportFailure("no display could be opened (%s%s%s)", display != NULL ? display : "",
                  display != NULL ? ": " : "", SDL_GetError());
    return false;
  }
  const char *driver = SDL_GetCurrentVideoDriver();
  OnScreen = driver == NULL || (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0);
  // Left running until the process ends, which closes the windows with it, as
  // the platform does: no window is sent WM_DESTROY at exit.
  VideoReady = true;
  return true;
}

// The frame that a window of these styles has around its client area.
RECT FrameOf(DWORD style, DWORD exStyle, bool menu) {
  int frame = 0;
  if (style & WS_THICKFRAME)
    frame = kSizingFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    frame = kDialogFrame;
  else if (style & WS_BORDER)
    frame = kBorder;
  if (exStyle & WS_EX_CLIENTEDGE) frame += kClientEdge;
  int top = frame;
  if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
  if (menu) top += kMenuBar;
  return {frame, top, frame, frame};
}

LRESULT Send(Window *window, UINT message, WPARAM wParam, LPARAM lParam) {
  return window->procedure((HWND)window, message, wParam, lParam);
}

void SendSize(Window *window) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window->sdlWindow, &width, &height);
  Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  int x = 0, y = 0;
  SDL_GetWindowPosition(window->sdlWindow, &x, &y);
  Send(window, WM_MOVE, 0, MAKELPARAM(x, y));
}

void SetVisible(Window *window, bool visible) {
  if (window->visible == visible) return;
  Send(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  if (visible)
    SDL_ShowWindow(window->sdlWindow);
  else
    SDL_HideWindow(window->sdlWindow);
  window->visible = visible;
  if (visible && !window->sizeSent) {
    window->sizeSent = true;
    SendSize(window);
  }
}

void FreeWindow(Window *window) {
  Windows.erase(std::find(Windows.begin(), Windows.end(), window));
  DropMessagesFor((HWND)window);
  DestroyPresentation(window);
  if (window->sdlWindow != NULL) SDL_DestroyWindow(window->sdlWindow);
  delete window;
}

}  // namespace

void ReportFailure(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ReportPlatformFailureV("win32", format, args);
  va_end(args);
}

Window *FindWindowRecord(HWND window) {
  for (Window *w : Windows) {
    if ((HWND)w == window) return w;
  }
  return NULL;
}

HWND WindowForSdlId(Uint32 sdlWindowId) {
  for (Window *w : Windows) {
    if (w->sdlWindowId == sdlWindowId) return (HWND)w;
  }
  // Input with no focus window goes to the first window, as to the active one.
  return Windows.empty() ? NULL : (HWND)Windows.front();
}

bool VideoStarted() { return VideoReady; }
bool PresentsOnScreen() { return OnScreen; }

void DestroyAllWindowsAndClasses() {
  while (!Windows.empty()) DestroyWindow((HWND)Windows.back());
  Classes.clear();
}

}  // namespace win32

using namespace win32;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *windowClass) {
  if (windowClass == NULL || windowClass->cbSize != sizeof(WNDCLASSEXA)) return 0;
  LPCSTR name = windowClass->lpszClassName;
  if (name == NULL || IsAtom(name) || name[0] == '\0' || windowClass->lpfnWndProc == NULL) return 0;
  if (FindClass(name) != NULL) return 0;
  ATOM atom = NextAtom++;
  Classes.push_back({name, atom, windowClass->hInstance, windowClass->lpfnWndProc, windowClass->style,
                     windowClass->hCursor, windowClass->hbrBackground});
  return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  WindowClass *c = FindClass(className);
  if (c == NULL) return FALSE;
  // A class cannot go while windows of it are open.
  for (Window *w : Windows) {
    if (w->classAtom == c->atom) return FALSE;
  }
  Classes.erase(Classes.begin() + (c - Classes.data()));
  return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (rect == NULL) return FALSE;
  RECT frame = FrameOf(style, exStyle, menu != FALSE);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == NULL) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WindowClass *c = FindClass(className);
  if (c == NULL) return NULL;
  if (!StartVideo()) return NULL;

  RECT frame = FrameOf(style, exStyle, menu != NULL);
  int clientWidth = kDefaultClientWidth, clientHeight = kDefaultClientHeight;
  if (width != CW_USEDEFAULT) {
    clientWidth = std::max(1, width - frame.left - frame.right);
    clientHeight = std::max(1, height - frame.top - frame.bottom);
  }
  int clientX = x == CW_USEDEFAULT ? (int)SDL_WINDOWPOS_UNDEFINED : x + frame.left;
  int clientY = x == CW_USEDEFAULT ? (int)SDL_WINDOWPOS_UNDEFINED : y + frame.top;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if ((style & (WS_CAPTION | WS_THICKFRAME)) == 0) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window *sdlWindow =
      SDL_CreateWindow(windowName != NULL ? windowName : "", clientX, clientY, clientWidth, clientHeight, flags);
  if (sdlWindow == NULL) {
    ReportFailure("the window could not be created (%s)", SDL_GetError());
    return NULL;
  }
  // Keys become messages; SDL's text events are not needed.
  SDL_StopTextInput();

  Window *window = new Window{};
  window->procedure = c->procedure;
  window->classAtom = c->atom;
  window->style = style;
  window->exStyle = exStyle;
  window->sdlWindow = sdlWindow;
  window->sdlWindowId = SDL_GetWindowID(sdlWindow);
  Windows.push_back(window);

  CREATESTRUCTA create = {param,  instance, menu, parent, height, width, y, x, (LONG)style, windowName,
                          className, exStyle};
  if (!Send(window, WM_NCCREATE, 0, (LPARAM)&create) || Send(window, WM_CREATE, 0, (LPARAM)&create) == -1) {
    DestroyWindow((HWND)window);
    return NULL;
  }
  if (style & WS_VISIBLE) SetVisible(window, true);
  return (HWND)window;
}

BOOL WINAPI DestroyWindow(HWND handle) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || window->procedure == NULL) return FALSE;
  Send(window, WM_DESTROY, 0, 0);
  Send(window, WM_NCDESTROY, 0, 0);
  window->procedure = NULL;  // a second DestroyWindow from inside WM_DESTROY does nothing
  FreeWindow(window);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND window) { return FindWindowRecord(window) != NULL; }

BOOL WINAPI ShowWindow(HWND handle, int showCommand) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL) return FALSE;
  BOOL wasVisible = window->visible ? TRUE : FALSE;
  switch (showCommand) {
    case SW_HIDE: SetVisible(window, false); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      SetVisible(window, true);
      SDL_MinimizeWindow(window->sdlWindow);
      break;
    case SW_SHOWMAXIMIZED:
      SetVisible(window, true);
      SDL_MaximizeWindow(window->sdlWindow);
      break;
    case SW_RESTORE:
      SetVisible(window, true);
      SDL_RestoreWindow(window->sdlWindow);
      break;
    default: SetVisible(window, true); break;
  }
  return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND window) { return FindWindowRecord(window) != NULL; }

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || rect == NULL) return FALSE;
  int width = 0, height = 0;
  SDL_GetWindowSize(window->sdlWindow, &width, &height);
  *rect = {0, 0, width, height};
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || window->procedure == NULL) return 0;
  return Send(window, message, wParam, lParam);
}

LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *window = FindWindowRecord(handle);
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window through its system menu's Close command.
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      if (window == NULL) return 0;
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(handle, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: SDL_MinimizeWindow(window->sdlWindow); break;
        case SC_MAXIMIZE: SDL_MaximizeWindow(window->sdlWindow); break;
        case SC_RESTORE: SDL_RestoreWindow(window->sdlWindow); break;
        default: break;
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    default: return 0;
  }
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  // The system's arrow is the one stock cursor; the window keeps SDL's default cursor.
  static int arrowCursor;
  if (instance == NULL && cursorName == IDC_ARROW) return (HCURSOR)&arrowCursor;
  return NULL;
}

// Without a screen (SDL's offscreen driver) there is no pointer to move.
BOOL WINAPI SetCursorPos(int x, int y) {
  if (!VideoStarted()) return FALSE;
  if (PresentsOnScreen()) SDL_WarpMouseGlobal(x, y);
  return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int index) {
  static int stockBrushes[NULL_BRUSH + 1];
  if (index < WHITE_BRUSH || index > NULL_BRUSH) return NULL;
  return &stockBrushes[index];
}

int WINAPI lstrlenA(LPCSTR string) { return string == NULL ? 0 : (int)strlen(string); }

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  static int processImage;
  return moduleName == NULL ? (HMODULE)&processImage : NULL;
}
