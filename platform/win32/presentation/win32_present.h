// The window's presentation surface, for the Direct3D 9 stand-in's Present.
#ifndef MESHGLOW_WIN32_PRESENT_H
#define MESHGLOW_WIN32_PRESENT_H

#include <windows.h>

// Copies a frame of 32-bit X8R8G8B8 pixels (bytes B, G, R, X in memory), `pitch`
// bytes a row, onto the window's client area, stretched over its current size,
// without waiting for the vertical retrace. FALSE when `window` is not a window.
BOOL Win32PresentFrame(HWND window, const void *pixels, UINT width, UINT height, UINT pitch);

// The window's own pixels (32-bit X8R8G8B8, *pitch bytes a row), for a frame
// of width x height that the window shows as it is, so that the caller writes
// the frame there itself: every row, then Win32ShowWindowPixels shows and
// counts it. NULL when the window would not show such a frame unscaled (no
// screen, hidden, minimised, or another size): Win32PresentFrame then takes it.
void *Win32LockWindowPixels(HWND window, UINT width, UINT height, UINT *pitch);
BOOL Win32ShowWindowPixels(HWND window);

// Whether frames presented to the window are seen: FALSE without a screen or
// while the window is hidden or minimised, when Win32PresentFrame only
// counts them and reads no pixel.
BOOL Win32ShowsFrames(HWND window);

// The pointer's image over the window: `pixels` of 32-bit A8R8G8B8 (bytes B, G,
// R, A in memory), width x height in rows of `width`, with its hot spot; shown
// or hidden. With pixels NULL, the system's arrow. Without a screen only the
// choice is kept. FALSE when `window` is not a window or the image cannot be made.
BOOL Win32SetWindowCursor(HWND window, const void *pixels, UINT width, UINT height, UINT hotX, UINT hotY,
                          BOOL shown);

// How many frames have been presented to `window` since it was created.
UINT Win32PresentedFrameCount(HWND window);

#endif
