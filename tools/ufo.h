// The generator of the viewer's model: a flying saucer, its materials and its
// textures, built in memory and written out as "ufo3.x" and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ufo {

struct Vertex {
    float Position[3];
    float Normal[3];
    float TexCoord[2];
};

// One polygon (a triangle or a quad), clockwise seen from outside.
struct Face {
    uint32_t Count;
    uint32_t Index[4];
    uint32_t Material;
};

struct Material {
    std::string Name;
    float Diffuse[4];
    float Power;
    float Specular[3];
    float Emissive[3];
    std::string TextureFile;  // bare file name, empty for an untextured part
};

// Subsets in the order the renderer expects: 1 is the part that glows.
enum MaterialIndex : uint32_t { Hull = 0, Lights = 1, Dome = 2, Trim = 3, MaterialCount = 4 };

struct Model {
    std::vector<Vertex> Vertices;
    std::vector<Face> Faces;  // sorted by material
    std::vector<Material> Materials;
    float FrameMatrix[16];    // row-vector convention, as the .x frame stores it
};

struct Image {
    std::string FileName;
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;  // Width * Height * 3, rows from the top
};

Model BuildUfo();
std::string WriteXFile(const Model& model);

std::vector<Image> PaintTextures();  // one image per file that the materials name
std::string EncodePng(const Image& image);

// Writes ufo3.x and the textures into an existing directory; returns an error
// text, empty on success.
std::string WriteAll(const std::string& directory);

}  // namespace ufo
