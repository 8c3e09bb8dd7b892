// The process entry: WinMain with the instance, the command line after the
// program's name, and SW_SHOWDEFAULT; its result is the exit status.
#include <windows.h>

#include <string>

int main(int argc, char **argv) {
  std::string commandLine;
  for (int i = 1; i < argc; i++) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return WinMain(GetModuleHandleA(NULL), NULL, commandLine.data(), SW_SHOWDEFAULT);
}
