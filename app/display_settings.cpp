#include "app/display_settings.h"

// An 800 by 600 window; fixed for the run.
const DisplaySettingsRecord DisplaySettings = {800.0f, 600.0f, false};
