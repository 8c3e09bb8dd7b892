#include "render/render_context.h"

// Every handle starts null and every count at zero.
RenderContextRecord RenderContext = {};
