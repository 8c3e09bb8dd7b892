// Reads an X window's picture: `window_pixel <id> <x> <y>` prints one pixel as
// RRGGBB; `window_pixel <id>` prints a hash of the whole window and how many
// of its pixels are not black, to tell whether and when the picture changed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: window_pixel <window id> [<x> <y>]\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "window_pixel: cannot open the display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  int x = 0, y = 0, width = attributes.width, height = attributes.height;
  if (argc == 4) {
    x = atoi(argv[2]);
    y = atoi(argv[3]);
    width = height = 1;
  }
  XImage *image = XGetImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (image == NULL) {
    fprintf(stderr, "window_pixel: cannot read the window\n");
    return 1;
  }
  if (argc == 4) {
    printf("%06lx\n", XGetPixel(image, 0, 0) & 0xFFFFFF);
  } else {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the pixels
    long lit = 0;
    for (int j = 0; j < height; j++) {
      for (int i = 0; i < width; i++) {
        unsigned long pixel = XGetPixel(image, i, j) & 0xFFFFFF;
        hash = (hash ^ pixel) * 1099511628211ull;
        lit += pixel != 0;
      }
    }
    printf("%016llx %ld\n", (unsigned long long)hash, lit);
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
