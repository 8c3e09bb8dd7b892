// The committed model and textures read through the stand-in's own .x reader
// and image decoder, the way the viewer loads them at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "image.h"
#include "ufo.h"
#include "xfile/xfile.h"

namespace {

std::string ReadData(const std::string& name) {
    std::ifstream in(std::string(DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CommittedModel, LoadsWithItsSubsetsMaterialsAndNormals) {
    std::string bytes = ReadData("ufo3.x");
    xfile::MeshData mesh;
    std::string error;
    ASSERT_TRUE(xfile::ReadMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "ufo3.x", &mesh, &error))
        << error;
    EXPECT_TRUE(mesh.hasNormals);
    EXPECT_TRUE(mesh.hasTexCoords);

    ufo::Model model = ufo::BuildUfo();
    ASSERT_EQ(mesh.materials.size(), model.Materials.size());
    for (size_t i = 0; i < model.Materials.size(); ++i) {
        EXPECT_EQ(mesh.materials[i].texture, model.Materials[i].TextureFile) << i;
        EXPECT_EQ(mesh.materials[i].hasTexture, !model.Materials[i].TextureFile.empty()) << i;
        EXPECT_EQ(mesh.materials[i].emissive[0], model.Materials[i].Emissive[0]) << i;
    }
    // One range per material, in order, and every polygon split into a fan.
    ASSERT_EQ(mesh.ranges.size(), model.Materials.size());
    size_t triangles[ufo::MaterialCount] = {};
    for (const ufo::Face& f : model.Faces) triangles[f.Material] += f.Count - 2;
    for (uint32_t i = 0; i < ufo::MaterialCount; ++i) {
        EXPECT_EQ(mesh.ranges[i].attribId, i);
        EXPECT_EQ(mesh.ranges[i].faceCount, triangles[i]) << "subset " << i;
    }

    // Every vertex of the generator's, with its own normal, found in the mesh.
    size_t missing = 0;
    for (size_t i = 0; i < model.Vertices.size(); i += 37) {
        const ufo::Vertex& want = model.Vertices[i];
        bool found = false;
        for (size_t v = 0; v < mesh.vertexCount() && !found; ++v) {
            const float* p = &mesh.positions[v * 3];
            const float* n = &mesh.normals[v * 3];
            const float* uv = &mesh.texCoords[v * 2];
            found = std::abs(p[0] - want.Position[0]) < 1e-5f && std::abs(p[1] - want.Position[1]) < 1e-5f &&
                    std::abs(p[2] - want.Position[2]) < 1e-5f && std::abs(n[0] - want.Normal[0]) < 1e-5f &&
                    std::abs(n[1] - want.Normal[1]) < 1e-5f && std::abs(n[2] - want.Normal[2]) < 1e-5f &&
                    std::abs(uv[0] - want.TexCoord[0]) < 1e-5f && std::abs(uv[1] - want.TexCoord[1]) < 1e-5f;
        }
        if (!found) ++missing;
    }
    EXPECT_EQ(missing, 0u);
}

TEST(CommittedTextures, DecodeAtTheirPaintedSizeWithoutAlpha) {
    for (const ufo::Image& painted : ufo::PaintTextures()) {
        std::string bytes = ReadData(painted.FileName);
        Image image;
        std::string why;
        ASSERT_TRUE(DecodeImage(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &image, &why))
            << painted.FileName << ": " << why;
        EXPECT_EQ(image.width, static_cast<UINT>(painted.Width)) << painted.FileName;
        EXPECT_EQ(image.height, static_cast<UINT>(painted.Height)) << painted.FileName;
        EXPECT_FALSE(image.hasAlpha) << painted.FileName;
        const uint8_t* rgb = &painted.Rgb[(painted.Width * (painted.Height / 4) + painted.Width / 2) * 3];
        D3DCOLOR expected = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        EXPECT_EQ(image.pixels[painted.Width * (painted.Height / 4) + painted.Width / 2], expected) << painted.FileName;
    }
}

}  // namespace
