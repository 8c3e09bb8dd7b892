// The fixed screen size and full-screen switch that the window, the device and
// the glow targets are sized from.
#ifndef MESHGLOW_APP_DISPLAY_SETTINGS_H
#define MESHGLOW_APP_DISPLAY_SETTINGS_H

struct DisplaySettingsRecord {
  float ScreenWidth;
  float ScreenHeight;
  bool FullScreen;
};

extern const DisplaySettingsRecord DisplaySettings;

#endif
