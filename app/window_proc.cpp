// The window procedure: keys, characters and mouse moves change ViewState;
// Escape and closing the window end the program.
#include <windows.h>

#include "app/app.h"
#include "app/view_state.h"

// The cursor of a mouse message, as unsigned 16-bit client coordinates.
static int32_t MouseX(LPARAM lParam) { return (int32_t)(lParam & 0xFFFF); }
static int32_t MouseY(LPARAM lParam) { return (int32_t)((lParam >> 16) & 0xFFFF); }

static void OnKeyDown(WPARAM key) {
  switch (key) {
    case VK_ESCAPE: PostQuitMessage(0); break;
    case VK_UP: ViewState.ModelDistance -= 1.0f; break;    // nearer
    case VK_DOWN: ViewState.ModelDistance += 1.0f; break;  // farther
    default: break;
  }
}

static void OnChar(WPARAM character) {
  if (character == 'G' || character == 'g') ViewState.GlowEnabled = !ViewState.GlowEnabled;
}

// One degree per pixel; a move to the right or down lowers the angle.
static void OnMouseMove(int32_t x, int32_t y) {
  if (ViewState.Dragging) {
    ViewState.Yaw -= (float)(x - ViewState.LastMouseX);
    ViewState.Pitch -= (float)(y - ViewState.LastMouseY);
  }
  ViewState.LastMouseX = x;
  ViewState.LastMouseY = y;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
    case WM_CLOSE:  // answered here, so the window is never destroyed
      PostQuitMessage(0);
      return 0;
    case WM_KEYDOWN: OnKeyDown(wParam); return 0;
    case WM_CHAR: OnChar(wParam); return 0;
    case WM_LBUTTONDOWN:
      ViewState.LastMouseX = MouseX(lParam);
      ViewState.LastMouseY = MouseY(lParam);
      ViewState.Dragging = true;
      return 0;
    case WM_LBUTTONUP: ViewState.Dragging = false; return 0;
    case WM_MOUSEMOVE: OnMouseMove(MouseX(lParam), MouseY(lParam)); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}
