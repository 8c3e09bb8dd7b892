// Writes a Model as a DirectX .x file in the text encoding: the templates it
// uses, then one Frame holding one Mesh with normals, texture coordinates and
// its material list.
#include "ufo.h"

#include <cmath>
#include <cstdio>

namespace ufo {
namespace {

// The fixed members of each template set the order and the separators that the writers below must
// follow. A template ending in [...] accepts child objects after its fixed members, which is how
// the normals, texture coordinates and material list can sit inside Mesh.
const char* const Templates = R"(template Vector {
 <3D82AB5E-62DA-11cf-AB39-0020AF71E433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}

template Coords2d {
 <F6F23F44-7686-11cf-8F52-0040333594A3>
 FLOAT u;
 FLOAT v;
}

template Matrix4x4 {
 <F6F23F45-7686-11cf-8F52-0040333594A3>
 array FLOAT matrix[16];
}

template ColorRGBA {
 <35FF44E0-6C7C-11cf-8F52-0040333594A3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
 FLOAT alpha;
}

template ColorRGB {
 <D3E16E81-7835-11cf-8F52-0040333594A3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
}

template TextureFilename {
 <A42790E1-7810-11cf-8F52-0040333594A3>
 STRING filename;
}

template Material {
 <3D82AB4D-62DA-11cf-AB39-0020AF71E433>
 ColorRGBA faceColor;
 FLOAT power;
 ColorRGB specularColor;
 ColorRGB emissiveColor;
 [...]
}

template MeshFace {
 <3D82AB5F-62DA-11cf-AB39-0020AF71E433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
}

template MeshNormals {
 <F6F23F43-7686-11cf-8F52-0040333594A3>
 DWORD nNormals;
 array Vector normals[nNormals];
 DWORD nFaceNormals;
 array MeshFace faceNormals[nFaceNormals];
}

template MeshTextureCoords {
 <F6F23F40-7686-11cf-8F52-0040333594A3>
 DWORD nTextureCoords;
 array Coords2d textureCoords[nTextureCoords];
}

template MeshMaterialList {
 <F6F23F42-7686-11cf-8F52-0040333594A3>
 DWORD nMaterials;
 DWORD nFaceIndexes;
 array DWORD faceIndexes[nFaceIndexes];
 [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>]
}

template Mesh {
 <3D82AB44-62DA-11cf-AB39-0020AF71E433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}

template FrameTransformMatrix {
 <F6F23F41-7686-11cf-8F52-0040333594A3>
 Matrix4x4 frameMatrix;
}

template Frame {
 <3D82AB46-62DA-11cf-AB39-0020AF71E433>
 [...]
}

)";

// Six decimals, and never "-0.000000".
std::string Num(float value) {
    char text[32];
    double v = value;
    // Anything smaller than half of the last printed digit would round to zero but keep its sign:
    // -0.0000003 would print as "-0.000000", so it is replaced by plain 0 first.
    if (std::fabs(v) < 5e-7) v = 0;
    // The decimal point follows the C locale, and the format needs '.', since ',' separates array
    // elements.
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// The separator after element i of n in an array: ',' between, ';' at the end.
char After(size_t i, size_t n) { return i + 1 < n ? ',' : ';'; }

// Writes the face count, then one MeshFace per line. With a Count of 3 and indices 0, 1, 2, a face
// gives "3;0,1,2;," or, as the last one, "3;0,1,2;;". The first ';' after the indices ends the
// index array, and After adds the mark that belongs to the outer array.
void Faces(std::string& out, const Model& model, const char* indent) {
    out += indent + std::to_string(model.Faces.size()) + ";\n";
    for (size_t i = 0; i < model.Faces.size(); ++i) {
        const Face& f = model.Faces[i];
        out += indent + std::to_string(f.Count) + ";";
        for (uint32_t k = 0; k < f.Count; ++k) out += std::to_string(f.Index[k]) + (k + 1 < f.Count ? "," : "");
        out += ";";
        out += After(i, model.Faces.size());
        out += "\n";
    }
}

// Positions and normals share the Vector layout, so one loop serves both. Each component ends in
// its own ';' before the element separator: 1, 2, 3 gives "1.000000;2.000000;3.000000;,".
void Vectors(std::string& out, const Model& model, bool normals, const char* indent) {
    const size_t n = model.Vertices.size();
    out += indent + std::to_string(n) + ";\n";
    for (size_t i = 0; i < n; ++i) {
        const float* p = normals ? model.Vertices[i].Normal : model.Vertices[i].Position;
        out += indent + Num(p[0]) + ";" + Num(p[1]) + ";" + Num(p[2]) + ";" + After(i, n) + "\n";
    }
}

void WriteMaterial(std::string& out, const Material& m) {
    const char* in = "    ";
    out += "   Material " + m.Name + " {\n";
    // A colour is a nested structure, so its last number takes two semicolons: one ends the
    // number, the other ends the colour. Power below is a bare FLOAT and takes one.
    out += in + Num(m.Diffuse[0]) + ";" + Num(m.Diffuse[1]) + ";" + Num(m.Diffuse[2]) + ";" + Num(m.Diffuse[3]) + ";;\n";
    out += in + Num(m.Power) + ";\n";
    out += in + Num(m.Specular[0]) + ";" + Num(m.Specular[1]) + ";" + Num(m.Specular[2]) + ";;\n";
    out += in + Num(m.Emissive[0]) + ";" + Num(m.Emissive[1]) + ";" + Num(m.Emissive[2]) + ";;\n";
    // The texture is an optional child object, so it has to follow the fixed members.
    if (!m.TextureFile.empty()) out += in + std::string("TextureFilename { \"") + m.TextureFile + "\"; }\n";
    out += "   }\n";
}

}  // namespace

// Indices are copied as they stand: each Face.Index entry must be below the vertex count, and each
// Face.Material below the material count.
std::string WriteXFile(const Model& model) {
    std::string out = "xof 0303txt 0032\n";
    out += Templates;

    out += "Frame Ufo {\n FrameTransformMatrix {\n  ";
    // The closing ";;" ends the array and then the Matrix4x4 that holds it.
    for (int i = 0; i < 16; ++i) out += Num(model.FrameMatrix[i]) + (i < 15 ? "," : ";;\n");
    out += " }\n\n Mesh UfoMesh {\n";
    Vectors(out, model, false, "  ");
    Faces(out, model, "  ");

    // Normals are given per vertex, so their faces repeat the mesh's faces.
    out += "\n  MeshNormals {\n";
    Vectors(out, model, true, "   ");
    Faces(out, model, "   ");
    out += "  }\n\n  MeshTextureCoords {\n";
    const size_t n = model.Vertices.size();
    out += "   " + std::to_string(n) + ";\n";
    for (size_t i = 0; i < n; ++i) {
        const float* uv = model.Vertices[i].TexCoord;
        out += "   " + Num(uv[0]) + ";" + Num(uv[1]) + ";" + After(i, n) + "\n";
    }

    out += "  }\n\n  MeshMaterialList {\n";
    out += "   " + std::to_string(model.Materials.size()) + ";\n";
    out += "   " + std::to_string(model.Faces.size()) + ";\n";
    // One material index per face, in the same order as the faces written above.
    for (size_t i = 0; i < model.Faces.size(); ++i)
        out += "   " + std::to_string(model.Faces[i].Material) + After(i, model.Faces.size()) + "\n";
    out += "\n";
    // Face indices refer to materials by position, so this order must stay that of
    // model.Materials.
    for (const Material& m : model.Materials) WriteMaterial(out, m);
    // Closes the material list, the mesh and the frame, in that order.
    out += "  }\n }\n}\n";
    return out;
}

}  // namespace ufo
