#include "app/view_state.h"

// The model faces the viewer 200 units away, with the glow on.
ViewStateRecord ViewState = {0.0f, 0.0f, 200.0f, true, false, 0, 0};
