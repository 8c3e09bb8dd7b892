// Writing the model and its textures to disk.
#include "ufo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ufo {
namespace {

std::string WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path + ": " + std::strerror(errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? std::string() : path + ": write failed";
}

}  // namespace

std::string WriteAll(const std::string& directory) {
    std::string error = WriteFile(directory + "/ufo3.x", WriteXFile(BuildUfo()));
    for (const Image& image : PaintTextures())
        if (error.empty()) error = WriteFile(directory + "/" + image.FileName, EncodePng(image));
    return error;
}

}  // namespace ufo
