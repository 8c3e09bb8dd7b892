// Shows one message box with no owner and exits with what MessageBoxA returned.
#include <windows.h>

int main() { return MessageBoxA(NULL, "The probe's message.", "Message box probe", MB_OK); }
