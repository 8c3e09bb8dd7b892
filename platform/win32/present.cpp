// The window's presentation surface: an SDL renderer with one streaming
// texture of the frame's size, stretched over the client area as it is now.
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_present.h"

namespace win32 {
namespace {

bool MakeRenderer(Window *window) {
  window->renderer = SDL_CreateRenderer(window->sdlWindow, -1, 0);  // no SDL_RENDERER_PRESENTVSYNC
  if (window->renderer == NULL) window->renderer = SDL_CreateRenderer(window->sdlWindow, -1, SDL_RENDERER_SOFTWARE);
  if (window->renderer == NULL) {
    ReportFailure("frames cannot be shown in the window (%s)", SDL_GetError());
    return false;
  }
  return true;
}

bool FitTexture(Window *window, UINT width, UINT height) {
  if (window->texture != NULL && window->textureWidth == (int)width && window->textureHeight == (int)height)
    return true;
  if (window->texture != NULL) SDL_DestroyTexture(window->texture);
  // SDL_PIXELFORMAT_RGB888 is 32-bit XRGB: bytes B, G, R, X in memory, as X8R8G8B8.
  window->texture =
      SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, (int)width, (int)height);
  if (window->texture == NULL) {
    ReportFailure("frames cannot be shown in the window (%s)", SDL_GetError());
    return false;
  }
  window->textureWidth = (int)width;
  window->textureHeight = (int)height;
  return true;
}

}  // namespace

void DestroyPresentation(Window *window) {
  if (window->texture != NULL) SDL_DestroyTexture(window->texture);
  if (window->renderer != NULL) SDL_DestroyRenderer(window->renderer);
  window->texture = NULL;
  window->renderer = NULL;
}

}  // namespace win32

using namespace win32;

BOOL Win32PresentFrame(HWND handle, const void *pixels, UINT width, UINT height, UINT pitch) {
  Window *window = FindWindowRecord(handle);
  if (window == NULL || pixels == NULL || width == 0 || height == 0 || pitch / 4 < width) return FALSE;
  // Without a screen, and while the window cannot be seen, a frame is only counted.
  Uint32 flags = SDL_GetWindowFlags(window->sdlWindow);
  if (PresentsOnScreen() && window->visible && !(flags & SDL_WINDOW_MINIMIZED)) {
    if (window->renderer == NULL && !MakeRenderer(window)) return FALSE;
    if (!FitTexture(window, width, height)) return FALSE;
    SDL_UpdateTexture(window->texture, NULL, pixels, (int)pitch);
    SDL_RenderCopy(window->renderer, window->texture, NULL, NULL);
    SDL_RenderPresent(window->renderer);
  }
  window->presentedFrames++;
  return TRUE;
}

UINT Win32PresentedFrameCount(HWND handle) {
  Window *window = FindWindowRecord(handle);
  return window == NULL ? 0 : window->presentedFrames;
}
