// SDL's events as the platform's messages: keys with virtual-key codes and the
// documented lParam packing, mouse messages in client pixels with MK_* flags,
// and the window's close and size changes.
#include <bitset>

#include "platform/win32/win32_internal.h"

namespace win32 {
namespace {

// What the keyboard and the buttons were as the last event was turned into a message.
std::bitset<256> KeysDown;
KeyboardSnapshot Modifiers = {};
Uint32 ButtonsDown = 0;  // SDL_BUTTON_*MASK

KeyboardSnapshot ModifiersOf(Uint16 mod) {
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_CAPS) != 0,
          (mod & KMOD_NUM) != 0};
}

// Bits of a keystroke's lParam.
constexpr DWORD kExtendedKey = 1u << 24;
constexpr DWORD kAltDown = 1u << 29;
constexpr DWORD kWasDown = 1u << 30;
constexpr DWORD kReleased = 1u << 31;

void TranslateKey(const SDL_KeyboardEvent &key) {
  bool down = key.type == SDL_KEYDOWN;
  Modifiers = ModifiersOf(key.keysym.mod);
  KeyCode code = KeyCodeForSdlKey(key.keysym.scancode, key.keysym.sym, Modifiers.numLock);
  if (code.virtualKey == 0) return;
  HWND window = WindowForSdlId(key.windowID);
  if (window == NULL) return;

  bool wasDown = KeysDown[code.virtualKey] || key.repeat != 0;
  KeysDown[code.virtualKey] = down;
  // Alt held (not as part of AltGr), the Alt key itself and F10 make system keys.
  bool altHeld = Modifiers.alt && !Modifiers.control;
  bool system = altHeld || code.virtualKey == VK_MENU || code.virtualKey == VK_F10;
  DWORD lParam = 1 | ((DWORD)code.scanCode << 16);
  if (code.extended) lParam |= kExtendedKey;
  if (altHeld || (code.virtualKey == VK_MENU && down)) lParam |= kAltDown;
  if (down) {
    if (wasDown) lParam |= kWasDown;
  } else {
    lParam |= kWasDown | kReleased;
  }
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  QueueMessage(window, message, code.virtualKey, (LPARAM)lParam, &Modifiers);
}

WPARAM MouseKeys(Uint32 buttons) {
  WPARAM keys = 0;
  if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  if (Modifiers.shift) keys |= MK_SHIFT;
  if (Modifiers.control) keys |= MK_CONTROL;
  return keys;
}

// The mouse is never captured: what happens outside the client area does not
// reach the window, even while a button is held.
HWND MouseTarget(Uint32 sdlWindowId, int x, int y) {
  HWND window = WindowForSdlId(sdlWindowId);
  Window *record = FindWindowRecord(window);
  if (record == NULL) return NULL;
  int width = 0, height = 0;
  SDL_GetWindowSize(record->sdlWindow, &width, &height);
  if (x < 0 || y < 0 || x >= width || y >= height) return NULL;
  return window;
}

void TranslateMotion(const SDL_MouseMotionEvent &motion) {
  HWND window = MouseTarget(motion.windowID, motion.x, motion.y);
  if (window == NULL) return;
  ButtonsDown = motion.state;
  QueueMessage(window, WM_MOUSEMOVE, MouseKeys(ButtonsDown), MAKELPARAM(motion.x, motion.y), NULL);
}

void TranslateButton(const SDL_MouseButtonEvent &button) {
  bool down = button.type == SDL_MOUSEBUTTONDOWN;
  UINT message;
  switch (button.button) {
    case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default: return;
  }
  HWND window = MouseTarget(button.windowID, button.x, button.y);
  if (window == NULL) return;
  if (down)
    ButtonsDown |= SDL_BUTTON(button.button);
  else
    ButtonsDown &= ~SDL_BUTTON(button.button);
  QueueMessage(window, message, MouseKeys(ButtonsDown), MAKELPARAM(button.x, button.y), NULL);
}

void TranslateWindowEvent(const SDL_WindowEvent &event) {
  HWND window = WindowForSdlId(event.windowID);
  Window *record = FindWindowRecord(window);
  if (record == NULL || SDL_GetWindowID(record->sdlWindow) != event.windowID) return;
  int width = 0, height = 0;
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE: QueueMessage(window, WM_CLOSE, 0, 0, NULL); break;
    case SDL_WINDOWEVENT_MINIMIZED: QueueMessage(window, WM_SIZE, SIZE_MINIMIZED, 0, NULL); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED: {
      SDL_GetWindowSize(record->sdlWindow, &width, &height);
      bool maximized = (SDL_GetWindowFlags(record->sdlWindow) & SDL_WINDOW_MAXIMIZED) != 0;
      QueueMessage(window, WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(width, height), NULL);
      break;
    }
    default: break;
  }
}

}  // namespace

void TranslateSdlEvent(const SDL_Event &event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(event.key); break;
    case SDL_MOUSEMOTION: TranslateMotion(event.motion); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateButton(event.button); break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
    default: break;  // SDL_QUIT and the rest: the close request already came as a window event
  }
}

void ResetInputState() {
  KeysDown.reset();
  Modifiers = {};
  ButtonsDown = 0;
}

}  // namespace win32
