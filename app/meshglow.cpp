// The executable holds no code of its own: the platform's process entry calls
// WinMain, which lives in the application library.
#include "app/app.h"
