// Prints the colour of one pixel of an X window as six hex digits, RRGGBB.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: window_pixel <window id> <x> <y>\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "window_pixel: cannot open the display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  XImage *image = XGetImage(display, window, atoi(argv[2]), atoi(argv[3]), 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) {
    fprintf(stderr, "window_pixel: cannot read the window\n");
    return 1;
  }
  printf("%06lx\n", XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
