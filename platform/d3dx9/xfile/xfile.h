// The DirectX .x reader: turns the bytes of a .x file (text, binary, or MSZIP-compressed)
// into one triangle mesh with its materials, the way D3DX's mesh loader sees the file.
// Independent of any device, so it can be tested and fuzzed on its own.
#ifndef MESHGLOW_XFILE_H
#define MESHGLOW_XFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace xfile {

struct Material {
  float diffuse[4] = {0, 0, 0, 0};  // the file's faceColor
  float power = 0;
  float specular[3] = {0, 0, 0};
  float emissive[3] = {0, 0, 0};
  bool hasTexture = false;
  std::string texture;  // as stored in the file
};

struct AttributeRange {
  uint32_t attribId, faceStart, faceCount, vertexStart, vertexCount;
};

// One mesh made of every mesh in the file, in world space, faces sorted by attribute.
struct MeshData {
  bool hasNormals = false, hasTexCoords = false, hasColors = false;
  std::vector<float> positions;   // 3 per vertex
  std::vector<float> normals;     // 3 per vertex, when hasNormals
  std::vector<float> texCoords;   // 2 per vertex, when hasTexCoords
  std::vector<uint32_t> colors;   // one A8R8G8B8 per vertex, when hasColors
  std::vector<uint32_t> pointReps;  // per vertex, the first vertex at the same original point
  std::vector<uint32_t> indices;  // 3 per triangle
  std::vector<uint32_t> attributes;  // one per triangle, non-decreasing
  std::vector<AttributeRange> ranges;  // one per attribute that has faces
  std::vector<Material> materials;

  size_t vertexCount() const { return positions.size() / 3; }
  size_t faceCount() const { return attributes.size(); }
};

// Reads a whole .x file held in memory. On failure returns false and sets *error to one
// line naming what is wrong and where ("name:line:col: ..." or "name: byte N: ...");
// *out is then left empty.
bool ReadMesh(const uint8_t *data, size_t size, const std::string &name, MeshData *out,
              std::string *error);

// Three neighbouring faces per face (0xFFFFFFFF where an edge has none): faces are
// neighbours across an edge whose two ends are the same original points (pointReps).
std::vector<uint32_t> ComputeAdjacency(const MeshData &mesh);

}  // namespace xfile

#endif
