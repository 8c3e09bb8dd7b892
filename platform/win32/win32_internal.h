// What the parts of the Win32 stand-in share: the window and class records,
// the thread's message queue, and the reporting of the stand-in's failures.
#ifndef MESHGLOW_WIN32_INTERNAL_H
#define MESHGLOW_WIN32_INTERNAL_H

#include <SDL.h>
#include <windows.h>

#include <string>

namespace win32 {

struct WindowClass {
  std::string name;
  ATOM atom;
  HINSTANCE instance;
  WNDPROC procedure;
  UINT style;
  HCURSOR cursor;
  HBRUSH background;
};

struct Window {
  WNDPROC procedure;  // null once DestroyWindow has begun
  ATOM classAtom;
  DWORD style;
  DWORD exStyle;
  SDL_Window *sdlWindow;
  Uint32 sdlWindowId;
  bool visible;
  bool sizeSent;  // the first WM_SIZE goes out when the window is first shown
  SDL_Surface *frame;  // the last stretched frame, wrapped once
  UINT presentedFrames;
  SDL_Cursor *cursor;  // Win32SetWindowCursor's image, or null for the arrow
};

// Prints one line, "<program> win32: <what>", on stderr (platform_report.h).
void ReportFailure(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The live window behind a handle, or null.
Window *FindWindowRecord(HWND window);
// The window that an SDL event names, or the window to give it to when it names none.
HWND WindowForSdlId(Uint32 sdlWindowId);
bool VideoStarted();
bool PresentsOnScreen();  // false under SDL's offscreen driver, where frames are only counted
void DestroyPresentation(Window *window);
void DestroyAllWindowsAndClasses();

// Appends a message to the thread's queue; `keyState` is the modifier snapshot
// that TranslateMessage sees once the message has been taken.
struct KeyboardSnapshot {
  bool shift, control, alt, capsLock, numLock;
};
void QueueMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const KeyboardSnapshot *keyState);
void DropMessagesFor(HWND window);
void ResetQueue();

// Turns one SDL event into messages on the queue.
void TranslateSdlEvent(const SDL_Event &event);
void ResetInputState();

// The keyboard layout: SDL keys to virtual keys and scan codes, and the
// character that TranslateMessage makes of a key under the modifiers.
struct KeyCode {
  BYTE virtualKey;  // 0 when the key has no virtual key
  BYTE scanCode;
  bool extended;
};
KeyCode KeyCodeForSdlKey(SDL_Scancode scancode, SDL_Keycode keycode, bool numLock);
// The character of a key, or -1 when it gives none.
int CharacterForKey(UINT virtualKey, const KeyboardSnapshot &state);

// Milliseconds since the stand-in started, for MSG.time.
DWORD MessageTime();

// Hooks that only the test seams (testing.cpp) set. While MessageBoxHook is set,
// MessageBoxA passes the box to it and returns IDOK instead of showing it.
// PeekHook is called at the start of every PeekMessageA; IdlePeekCount counts the
// peeks that found nothing since the queue was last reset.
extern void (*MessageBoxHook)(const char *text, const char *caption, UINT type);
extern void (*PeekHook)(void *context);
extern void *PeekHookContext;
UINT IdlePeekCount();

}  // namespace win32

#endif
