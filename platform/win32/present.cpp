// The window's presentation surface: SDL's window surface (shared memory with
// the X server where it has it). A frame of the client area's size is copied
// row by row; any other size is stretched over the client area as it is now.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/win32/win32_internal.h"
#include "win32_present.h"

namespace win32 {
namespace {

// The frame seen as an SDL surface, kept while the caller's buffer stays the same.
SDL_Surface *FrameSurface(Window *window, const void *pixels, UINT width, UINT height, UINT pitch) {
  SDL_Surface *s = window->frame;
  if (s != NULL && s->pixels == pixels && s->w == (int)width && s->h == (int)height && s->pitch == (int)pitch)
    return s;
  if (s != NULL) SDL_FreeSurface(s);
  // SDL_PIXELFORMAT_RGB888 is 32-bit XRGB: bytes B, G, R, X in memory, as X8R8G8B8.
  window->frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), (int)width, (int)height, 32,
                                                     (int)pitch, SDL_PIXELFORMAT_RGB888);
  return window->frame;
}

// Whether the window's surface takes a frame of width x height as it is.
bool TakesUnscaled(const SDL_Surface *target, UINT width, UINT height) {
  return target->w == (int)width && target->h == (int)height && target->format->format == SDL_PIXELFORMAT_RGB888;
}

bool CopyRows(SDL_Surface *target, const void *pixels, UINT width, UINT height, UINT pitch) {
  if (!TakesUnscaled(target, width, height)) return false;
  if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
  const Uint8 *from = static_cast<const Uint8 *>(pixels);
  Uint8 *to = static_cast<Uint8 *>(target->pixels);
  for (UINT y = 0; y < height; y++) memcpy(to + (size_t)y * target->pitch, from + (size_t)y * pitch, width * 4);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  return true;
}

// MESHGLOW_EXIT_AT_FRAME=N: the process ends (status 0) once the N-th frame
// presented to a window is on it, so that a run of the viewer measures its
// start-up to that frame; 0: never.
UINT ExitAtFrame() {
  static const UINT frames = [] {
    const char *e = getenv("MESHGLOW_EXIT_AT_FRAME");
    return e != NULL ? (UINT)strtoul(e, NULL, 10) : 0u;
  }();
  return frames;
}

// Without a screen, and while the window cannot be seen, a frame is only counted.
bool ShowsFrames(Window *window) {
  return PresentsOnScreen() && window->visible && !(SDL_GetWindowFlags(window->sdlWindow) & SDL_WINDOW_MINIMIZED);
}

void CountFrame(Window *window) {
  window->presentedFrames++;
  if (window->presentedFrames == ExitAtFrame()) _exit(0);
}

}  // namespace

void DestroyPresentation(Window *window) {
  if (window->frame != NULL) SDL_FreeSurface(window->frame);
  window->frame = NULL;
  if (window->cursor != NULL) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(window->cursor);
  }
  window->cursor = NULL;
}

}  // namespace win32

using namespace win32;

BOOL Win32PresentFrame(HWND handle, const void *pixels, UINT width, UINT height, UINT pitch) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || pixels == NULL || width == 0 || height == 0 || pitch / 4 < width) return FALSE;
  if (ShowsFrames(window)) {
    SDL_Surface *target = SDL_GetWindowSurface(window->sdlWindow);
    if (target == NULL) {
      ReportFailure("frames cannot be shown in the window (%s)", SDL_GetError());
      return FALSE;
    }
    if (!CopyRows(target, pixels, width, height, pitch)) {
      SDL_Surface *frame = FrameSurface(window, pixels, width, height, pitch);
      if (frame == NULL || SDL_BlitScaled(frame, NULL, target, NULL) != 0) {
        ReportFailure("frames cannot be shown in the window (%s)", SDL_GetError());
        return FALSE;
      }
    }
    SDL_UpdateWindowSurface(window->sdlWindow);
  }
  CountFrame(window);
  return TRUE;
}

void *Win32LockWindowPixels(HWND handle, UINT width, UINT height, UINT *pitch) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || pitch == NULL || width == 0 || height == 0 || !ShowsFrames(window)) return NULL;
  SDL_Surface *target = SDL_GetWindowSurface(window->sdlWindow);
  if (target == NULL || !TakesUnscaled(target, width, height)) return NULL;
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return NULL;
  *pitch = (UINT)target->pitch;
  return target->pixels;
}

BOOL Win32ShowsFrames(HWND handle) {
  Window *window = FindWindowRecord(handle);
  return window != NULL && ShowsFrames(window);
}

BOOL Win32ShowWindowPixels(HWND handle) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL) return FALSE;
  SDL_Surface *target = SDL_GetWindowSurface(window->sdlWindow);
  if (target != NULL && SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  SDL_UpdateWindowSurface(window->sdlWindow);
  CountFrame(window);
  return TRUE;
}

BOOL Win32SetWindowCursor(HWND handle, const void *pixels, UINT width, UINT height, UINT hotX, UINT hotY,
                          BOOL shown) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || (pixels != NULL && (width == 0 || height == 0 || hotX >= width || hotY >= height)))
    return FALSE;
  if (!PresentsOnScreen()) return TRUE;
  SDL_Cursor *cursor = NULL;
  if (pixels != NULL) {
    // SDL_PIXELFORMAT_ARGB8888: bytes B, G, R, A in memory, as A8R8G8B8. SDL copies the image.
    SDL_Surface *image = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), (int)width, (int)height,
                                                            32, (int)width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (image != NULL) cursor = SDL_CreateColorCursor(image, (int)hotX, (int)hotY);
    if (image != NULL) SDL_FreeSurface(image);
    if (cursor == NULL) {
      ReportFailure("the cursor image cannot be made (%s)", SDL_GetError());
      return FALSE;
    }
  }
  SDL_SetCursor(cursor != NULL ? cursor : SDL_GetDefaultCursor());
  if (window->cursor != NULL) SDL_FreeCursor(window->cursor);
  window->cursor = cursor;
  SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  return TRUE;
}

UINT Win32PresentedFrameCount(HWND handle) {
  Window *window = FindWindowRecord(handle);
  return window == NULL ? 0 : window->presentedFrames;
}
