// make_ufo DIR: writes the viewer's model "ufo3.x" and its textures into DIR.
#include "ufo.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ufo DIR\n");
        return 2;
    }
    std::string error = ufo::WriteAll(argv[1]);
    if (!error.empty()) {
        std::fprintf(stderr, "make_ufo: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
