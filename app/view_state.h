// What the user controls: the model's angles and distance, the glow switch and
// the bookkeeping of a mouse drag. Written only by WindowProc.
#ifndef MESHGLOW_APP_VIEW_STATE_H
#define MESHGLOW_APP_VIEW_STATE_H

#include <stdint.h>

struct ViewStateRecord {
  float Yaw;            // degrees, about the vertical axis
  float Pitch;          // degrees, about the horizontal axis
  float ModelDistance;  // world units along +Z
  bool GlowEnabled;
  bool Dragging;
  int32_t LastMouseX;  // client pixels
  int32_t LastMouseY;
};

extern ViewStateRecord ViewState;

#endif
