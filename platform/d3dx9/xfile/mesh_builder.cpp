// Mesh, MeshNormals, MeshTextureCoords, MeshVertexColors, MeshMaterialList, Material,
// DeclData and the Frame hierarchy, gathered into one MeshData.
#include "mesh_builder.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace xfile {
namespace {

// Reads an object's values in template order, checking kind and count.
class Cursor {
 public:
  // Keeps a reference, so the object must outlive the cursor. Calls must follow the template's
  // member order, as each takes the next value.
  explicit Cursor(const Object &o) : o_(o) {}

  uint32_t Dword(const char *what) {
    const Value &v = Take(what);
    if (v.kind != Tok::Integer || v.number < 0) Fail(o_.where, What() + ": " + what + " is not an unsigned integer");
    return uint32_t(v.number);
  }
  float Float(const char *what) {
    const Value &v = Take(what);
    if (v.kind == Tok::String) Fail(o_.where, What() + ": " + what + " is not a number");
    return float(v.number);
  }
  const std::string &String(const char *what) {
    const Value &v = Take(what);
    if (v.kind != Tok::String) Fail(o_.where, What() + ": " + what + " is not a string");
    return o_.strings[v.string];
  }
  // A count named `what`, then that many records of `width` floats into *out.
  uint32_t Floats(const char *what, uint32_t width, std::vector<float> *out) {
    uint32_t n = Dword(what);
    // The count comes from the file, so it is checked before memory is set aside: with 9 values
    // left and a width of 3, a count of 4 fails.
    Need(n, width, what);
    out->resize(size_t(n) * width);
    for (float &v : *out) v = Float(what);
    return n;
  }
  size_t Left() const { return o_.values.size() - pos_; }
  // Fails unless `count` items of `each` values can still be read.
  void Need(uint64_t count, uint64_t each, const char *what) {
    // Dividing what is left, instead of multiplying count by each, keeps a huge count from
    // wrapping round. Callers may pass a lower bound: it rejects absurd counts early, and Take
    // still checks the single values.
    if (each && count > Left() / each) Fail(o_.where, What() + ": too few values for " + what);
  }

 private:
  const Value &Take(const char *what) {
    if (pos_ >= o_.values.size()) Fail(o_.where, What() + ": missing " + what);
    return o_.values[pos_++];
  }
  std::string What() const { return o_.type ? o_.type->name : "object"; }

  const Object &o_;
  size_t pos_ = 0;
};

// A reference has no type and so matches no name. Callers that accept references call Resolve
// first; the others pass them over.
bool Is(const Object &o, const char *name) { return o.type && SameName(o.type->name, name); }

// Starts as the identity, which a frame without a FrameTransformMatrix keeps. Rows are stored one
// after another, with the translation in m[12] to m[14].
struct Matrix {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// a × b, row vectors: a applies first.
Matrix Multiply(const Matrix &a, const Matrix &b) {
  Matrix r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a.m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  return r;
}

// One Mesh object's contribution, before it joins the whole.
struct Piece {
  std::vector<float> positions, normals, texCoords;
  std::vector<uint32_t> colors;
  bool hasNormals = false, hasTexCoords = false, hasColors = false;
  std::vector<uint32_t> corners;      // position index of each face corner
  std::vector<uint32_t> cornerNormal; // normal index of each corner, with normals
  // A triangle followed by a quad gives 0, 3, 7, so face f owns the corners from faceStart[f] up
  // to, but not including, faceStart[f + 1].
  std::vector<uint32_t> faceStart;    // first corner of each face, and one past the last
  std::vector<uint32_t> faceMaterial; // material of each face, into Builder::materials
  std::vector<uint32_t> original;     // original point of each vertex
};

// Clamps to 0..1 and packs as 0xAARRGGBB: red 1, green 0.5, blue 0, alpha 1 gives 0xffff8000, as
// 127.5 rounds to 128.
uint32_t PackColor(float r, float g, float b, float a) {
  auto c = [](float v) {
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return uint32_t(lrintf(v * 255.0f));
  };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// Walks the object tree, turns each mesh it meets into a Piece, and has Join append it to *out_ in
// world space; Finish then sorts the faces. Join and Materials number from the current sizes of
// the output, so the pieces must be added one after another.
class Builder {
 public:
  Builder(const Document &doc, MeshData *out) : doc_(doc), out_(out) {}

  void Run() {
    for (const Object &o : doc_.objects) fileValues_ += o.values.size();
    Matrix identity;
    for (uint32_t index : doc_.top) {
      const Object &o = doc_.objects[index];
      if (Is(o, "Frame")) Frame(o, identity, 0);
      if (Is(o, "Mesh")) Mesh(o, identity);
    }
    if (!sawMesh_) Fail(Location{}, "no mesh in the file");
    if (out_->attributes.empty()) Fail(Location{}, "the meshes have no faces");
    Finish();
  }

 private:
  const Object &Resolve(const Object &o) {
    if (!o.isReference) return o;
    const Object *target = doc_.FindNamed(o.name);
    if (!target) Fail(o.where, "reference to unknown object '" + o.name + "'");
    return *target;
  }

  // References may repeat frames and meshes, even in cycles; budgets keep the work, and
  // the mesh, in proportion to the file: a few copies of each mesh at most.
  void Visit(const Object &o) {
    // With 10 objects in the file, 84 visits pass and the 85th fails.
    if (++visits_ > 2 * doc_.objects.size() + 64) Fail(o.where, "references repeat frames or meshes too often");
    if (Is(o, "Mesh")) {
      // A mesh is charged for its own values and those of its direct children each time it is met.
      // A file of 1000 values may spend 8096 on meshes, so small files have some room.
      meshValues_ += o.values.size();
      for (uint32_t c : o.children) meshValues_ += doc_.objects[c].values.size();
      if (meshValues_ > 4 * fileValues_ + 4096) Fail(o.where, "references repeat meshes too often");
    }
  }

  void Frame(const Object &frame, const Matrix &parent, int depth) {
    // Frames at depths 0 to 63 pass. A frame that refers back to itself ends here or in Visit,
    // instead of recursing without end.
    if (depth >= kMaxDepth) Fail(frame.where, "frames nest too deep");
    Visit(frame);
    Matrix local;
    // The matrix is read in a pass of its own because it applies to the child meshes and frames
    // wherever it stands among them. When there are several, the last one counts.
    for (uint32_t c : frame.children) {
      const Object &child = doc_.objects[c];
      if (!Is(child, "FrameTransformMatrix")) continue;
      Cursor cur(child);
      cur.Need(16, 1, "the matrix");
      for (float &v : local.m) v = cur.Float("matrix element");
    }
    Matrix world = Multiply(local, parent);
    for (uint32_t c : frame.children) {
      const Object &child = Resolve(doc_.objects[c]);
      if (Is(child, "Frame")) Frame(child, world, depth + 1);
      if (Is(child, "Mesh")) Mesh(child, world);
    }
  }

  void Mesh(const Object &mesh, const Matrix &world) {
    sawMesh_ = true;
    Visit(mesh);
    Piece p;
    Cursor cur(mesh);
    uint32_t nVertices = cur.Floats("nVertices", 3, &p.positions);
    uint32_t nFaces = cur.Dword("nFaces");
    cur.Need(nFaces, 2, "the faces");
    ReadFaces(cur, mesh, nVertices, nFaces, &p.corners, &p.faceStart, "Mesh");

    // The children are collected first and handled in a fixed order afterwards, so their order in
    // the file does not matter. Of two of the same kind, the last is used.
    const Object *normals = nullptr, *uvs = nullptr, *colors = nullptr, *list = nullptr, *decl = nullptr,
                 *duplicates = nullptr;
    for (uint32_t c : mesh.children) {
      const Object &child = doc_.objects[c];
      if (Is(child, "MeshNormals")) normals = &child;
      if (Is(child, "MeshTextureCoords")) uvs = &child;
      if (Is(child, "MeshVertexColors")) colors = &child;
      if (Is(child, "MeshMaterialList")) list = &child;
      if (Is(child, "DeclData")) decl = &child;
      if (Is(child, "VertexDuplicationIndices")) duplicates = &child;
    }
    Originals(duplicates, p, nVertices);
    if (normals) Normals(*normals, p, nFaces);
    if (uvs) TexCoords(*uvs, p, nVertices);
    if (colors) Colors(*colors, p, nVertices);
    // This comes after Normals, TexCoords and Colors because it fills in only what they left out,
    // and it needs the corners from ReadFaces.
    if (decl) Declared(*decl, p, nVertices);
    Materials(list, p, nFaces);
    Join(p, world);
  }

  // VertexDuplicationIndices names the original point of each vertex. Like SkinWeights it
  // is not needed to draw the mesh, so one that does not fit is passed over.
  void Originals(const Object *o, Piece &p, uint32_t nVertices) {
    p.original.resize(nVertices);
    // Each vertex starts as its own original, which stays in force on the early returns below.
    for (uint32_t v = 0; v < nVertices; v++) p.original[v] = v;
    // Two leading values, then one index per vertex; the first value must equal nVertices. For 4
    // vertices, indices of 0, 1, 2, 0 make vertex 3 a duplicate of vertex 0.
    if (!o || o->values.size() != size_t(nVertices) + 2) return;
    for (const Value &v : o->values)
      if (v.kind != Tok::Integer || v.number < 0) return;
    if (o->values[0].number != nVertices) return;
    // Filled on the side and swapped in at the end, so that a bad index half way leaves the
    // identity untouched.
    std::vector<uint32_t> original(nVertices);
    for (uint32_t v = 0; v < nVertices; v++) {
      original[v] = uint32_t(o->values[v + 2].number);
      if (original[v] >= nVertices) return;
    }
    p.original.swap(original);
  }

  // nFaces MeshFace records: a count of at least 3, then that many indices below `limit`.
  void ReadFaces(Cursor &cur, const Object &o, uint32_t limit, uint32_t nFaces, std::vector<uint32_t> *corners,
                 std::vector<uint32_t> *starts, const char *what) {
    starts->reserve(size_t(nFaces) + 1);
    for (uint32_t f = 0; f < nFaces; f++) {
      starts->push_back(uint32_t(corners->size()));
      uint32_t n = cur.Dword("face index count");
      if (n < 3) Fail(o.where, std::string(what) + ": face " + std::to_string(f) + " has " + std::to_string(n) + " indices");
      cur.Need(n, 1, "the face indices");
      for (uint32_t k = 0; k < n; k++) {
        uint32_t i = cur.Dword("face index");
        if (i >= limit)
          Fail(o.where, std::string(what) + ": face " + std::to_string(f) + " uses index " + std::to_string(i) +
                            " of " + std::to_string(limit));
        corners->push_back(i);
      }
    }
    starts->push_back(uint32_t(corners->size()));
  }

  void Normals(const Object &o, Piece &p, uint32_t nFaces) {
    Cursor cur(o);
    uint32_t n = cur.Floats("nNormals", 3, &p.normals);
    uint32_t nf = cur.Dword("nFaceNormals");
    if (nf != nFaces)
      Fail(o.where, "MeshNormals has " + std::to_string(nf) + " faces, the mesh " + std::to_string(nFaces));
    std::vector<uint32_t> starts;
    cur.Need(nf, 2, "the normal faces");
    ReadFaces(cur, o, n, nf, &p.cornerNormal, &starts, "MeshNormals");
    // cornerNormal is indexed by the same corner number as corners, so both lists must split into
    // faces alike. Equal starts mean equal corner counts, face by face.
    if (starts != p.faceStart) Fail(o.where, "MeshNormals faces do not match the mesh's faces");
    p.hasNormals = true;
  }

  void TexCoords(const Object &o, Piece &p, uint32_t nVertices) {
    Cursor cur(o);
    uint32_t n = cur.Floats("nTextureCoords", 2, &p.texCoords);
    if (n != nVertices)
      Fail(o.where, "MeshTextureCoords has " + std::to_string(n) + " coordinates for " + std::to_string(nVertices) + " vertices");
    p.hasTexCoords = true;
  }

  void Colors(const Object &o, Piece &p, uint32_t nVertices) {
    Cursor cur(o);
    uint32_t n = cur.Dword("nVertexColors");
    cur.Need(n, 5, "the vertex colours");
    // The list may leave vertices out; those stay opaque white. A vertex listed twice keeps the
    // later colour.
    p.colors.assign(nVertices, 0xffffffffu);
    for (uint32_t k = 0; k < n; k++) {
      uint32_t i = cur.Dword("vertex colour index");
      float r = cur.Float("red"), g = cur.Float("green"), b = cur.Float("blue"), a = cur.Float("alpha");
      if (i >= nVertices)
        Fail(o.where, "MeshVertexColors: colour for vertex " + std::to_string(i) + " of " + std::to_string(nVertices));
      p.colors[i] = PackColor(r, g, b, a);
    }
    p.hasColors = true;
  }

  // DeclData: per-vertex elements; normals, first texture coordinates and first colours
  // are taken when the mesh has none from the other objects.
  void Declared(const Object &o, Piece &p, uint32_t nVertices) {
    // Bytes an element takes in a vertex, indexed by its type number; the check against 16 below
    // keeps that index in range.
    static const uint8_t kTypeSize[17] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    enum { kFloat2 = 1, kFloat3 = 2, kColor = 4, kUsageNormal = 3, kUsageTexCoord = 5, kUsageColor = 10 };
    Cursor cur(o);
    uint32_t nElements = cur.Dword("nElements");
    cur.Need(nElements, 4, "the elements");
    struct Element {
      uint32_t type, usage, usageIndex, offset;
    };
    std::vector<Element> elements;
    uint32_t stride = 0;
    for (uint32_t k = 0; k < nElements; k++) {
      Element e;
      e.type = cur.Dword("element type");
      cur.Dword("element method");
      e.usage = cur.Dword("element usage");
      e.usageIndex = cur.Dword("element usage index");
      if (e.type > 16) Fail(o.where, "DeclData: unknown element type " + std::to_string(e.type));
      // Elements lie one behind the other: a three-float element and then a two-float one get
      // offsets 0 and 12 and a stride of 20.
      e.offset = stride;
      stride += kTypeSize[e.type];
      elements.push_back(e);
    }
    uint32_t nDwords = cur.Dword("nDWords");
    // Compared in 64 bits, where neither product can wrap. A stride of 20 and 3 vertices make 60
    // bytes, so nDwords must be 15.
    if (uint64_t(nDwords) * 4 != uint64_t(stride) * nVertices)
      Fail(o.where, "DeclData holds " + std::to_string(nDwords) + " DWORDs, its elements need " +
                        std::to_string(uint64_t(stride) * nVertices / 4));
    cur.Need(nDwords, 1, "the data");
    std::vector<uint32_t> data(nDwords);
    for (uint32_t &d : data) d = cur.Dword("data");
    // Finds a DWORD by vertex and byte offset: vertex 2, offset 12 and stride 20 give (40 + 12) /
    // 4 = 13. The sizes in kTypeSize are multiples of 4, so the division is exact.
    auto word = [&](uint32_t v, uint32_t byteOffset) { return data[(size_t(v) * stride + byteOffset) / 4]; };
    // Floats arrive as the integers that share their bits, 1065353216 for 1.0; memcpy moves the
    // bits without converting the value.
    auto asFloat = [](uint32_t bits) {
      float f;
      memcpy(&f, &bits, 4);
      return f;
    };
    for (const Element &e : elements) {
      if (e.usage == kUsageNormal && e.type == kFloat3 && !p.hasNormals) {
        // Normals that follow the vertices: one normal per vertex, the mesh's own faces.
        p.normals.resize(size_t(nVertices) * 3);
        for (uint32_t v = 0; v < nVertices; v++)
          for (uint32_t c = 0; c < 3; c++) p.normals[v * 3 + c] = asFloat(word(v, e.offset + 4 * c));
        p.cornerNormal = p.corners;
        p.hasNormals = true;
      } else if (e.usage == kUsageTexCoord && e.usageIndex == 0 && e.type == kFloat2 && !p.hasTexCoords) {
        p.texCoords.resize(size_t(nVertices) * 2);
        for (uint32_t v = 0; v < nVertices; v++)
          for (uint32_t c = 0; c < 2; c++) p.texCoords[v * 2 + c] = asFloat(word(v, e.offset + 4 * c));
        p.hasTexCoords = true;
      } else if (e.usage == kUsageColor && e.usageIndex == 0 && e.type == kColor && !p.hasColors) {
        p.colors.resize(nVertices);
        for (uint32_t v = 0; v < nVertices; v++) p.colors[v] = word(v, e.offset);
        p.hasColors = true;
      }
    }
  }

  void Materials(const Object *list, Piece &p, uint32_t nFaces) {
    if (!list) {
      // D3DX gives a mesh without a material list one material of its own.
      p.faceMaterial.assign(nFaces, DefaultMaterial());
      return;
    }
    Cursor cur(*list);
    uint32_t nMaterials = cur.Dword("nMaterials");
    uint32_t nIndexes = cur.Dword("nFaceIndexes");
    cur.Need(nIndexes, 1, "the face indexes");
    std::vector<const Object *> materials;
    for (uint32_t c : list->children) {
      const Object &child = Resolve(doc_.objects[c]);
      if (Is(child, "Material")) materials.push_back(&child);
    }
    // Extra materials are passed over, but too few would leave the loop below reading past the
    // list.
    if (materials.size() < nMaterials)
      Fail(list->where, "MeshMaterialList names " + std::to_string(nMaterials) + " materials and holds " +
                            std::to_string(materials.size()));
    // Indices in the file count from this list's first material; base shifts them to the output's
    // shared list. With 2 materials already there, index 1 becomes 3.
    uint32_t base = uint32_t(out_->materials.size());
    for (uint32_t m = 0; m < nMaterials; m++) out_->materials.push_back(ReadMaterial(*materials[m]));
    p.faceMaterial.resize(nFaces);
    uint32_t last = 0;
    for (uint32_t f = 0; f < nIndexes; f++) {
      uint32_t m = cur.Dword("face material index");
      if (m >= nMaterials)
        Fail(list->where, "MeshMaterialList: face " + std::to_string(f) + " uses material " + std::to_string(m) +
                              " of " + std::to_string(nMaterials));
      if (f < nFaces) p.faceMaterial[f] = base + m;
      last = m;
    }
    // Faces beyond the list keep its last material.
    for (uint32_t f = nIndexes; f < nFaces; f++) p.faceMaterial[f] = base + last;
    // With no materials, base + last names nothing that this list added, so the assignments above
    // are replaced.
    if (nMaterials == 0 && nFaces > 0) p.faceMaterial.assign(nFaces, DefaultMaterial());
  }

  Material ReadMaterial(const Object &o) {
    Cursor cur(o);
    Material m;
    // The order of these reads is the order of the object's values and must not change. The array
    // sizes decide how many values are taken.
    for (float &v : m.diffuse) v = cur.Float("faceColor");
    m.power = cur.Float("power");
    for (float &v : m.specular) v = cur.Float("specularColor");
    for (float &v : m.emissive) v = cur.Float("emissiveColor");
    for (uint32_t c : o.children) {
      const Object &child = Resolve(doc_.objects[c]);
      if (!Is(child, "TextureFilename")) continue;
      Cursor name(child);
      m.texture = name.String("filename");
      m.hasTexture = true;
    }
    return m;
  }

  uint32_t DefaultMaterial() {
    // Made at first need and then shared by later meshes. The index stays right because materials
    // are added at the end and not moved.
    if (defaultMaterial_ == UINT32_MAX) {
      Material m;
      m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.5f;
      m.diffuse[3] = 1.0f;
      defaultMaterial_ = uint32_t(out_->materials.size());
      out_->materials.push_back(m);
    }
    return defaultMaterial_;
  }

  // Adds a piece in world space: a vertex for each distinct (position, normal) pair,
  // the position's own index for the first normal it meets; fans for the polygons.
  void Join(Piece &p, const Matrix &world) {
    if (out_->positions.size() / 3 + p.positions.size() / 3 > 0xfffffff0u)
      Fail(Location{}, "too many vertices");
    size_t nVertices = p.positions.size() / 3;
    std::vector<uint32_t> vertexOf(p.corners.size());
    std::vector<uint32_t> source;       // piece vertex of each output vertex
    std::vector<uint32_t> normalOf;     // normal index of each output vertex
    source.resize(nVertices);
    // Output vertices start as the piece's own, one to one, including those no face uses; splits
    // are appended behind them.
    for (size_t v = 0; v < nVertices; v++) source[v] = uint32_t(v);
    normalOf.assign(nVertices, UINT32_MAX);
    std::unordered_map<uint64_t, uint32_t> extra;
    for (size_t c = 0; c < p.corners.size(); c++) {
      uint32_t v = p.corners[c];
      if (!p.hasNormals) {
        vertexOf[c] = v;
        continue;
      }
      uint32_t n = p.cornerNormal[c];
      // Say a piece of 8 vertices has vertex 2 used with normals 5, 7 and 7. The first corner
      // claims vertex 2 for normal 5, the second adds vertex 8, and the third finds 8 in extra.
      if (normalOf[v] == UINT32_MAX || normalOf[v] == n) {
        normalOf[v] = n;
        vertexOf[c] = v;
        continue;
      }
      uint64_t key = uint64_t(v) << 32 | n;
      auto it = extra.find(key);
      if (it == extra.end()) {
        it = extra.emplace(key, uint32_t(source.size())).first;
        source.push_back(v);
        normalOf.push_back(n);
      }
      vertexOf[c] = it->second;
    }

    // Taken before this piece's positions go in; it is added to each index the piece writes.
    uint32_t base = uint32_t(out_->positions.size() / 3);
    if (base == 0) {
      out_->hasNormals = p.hasNormals;
      out_->hasTexCoords = p.hasTexCoords;
      out_->hasColors = p.hasColors;
    } else {
      Widen(p.hasNormals, p.hasTexCoords, p.hasColors);
    }
    // Normals go through the inverse transpose of the upper 3x3 (its cofactors, with the
    // determinant's sign), and are normalised again.
    const float *m = world.m;
    float cof[9] = {m[5] * m[10] - m[6] * m[9],  m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8],
                    m[2] * m[9] - m[1] * m[10],  m[0] * m[10] - m[2] * m[8], m[1] * m[8] - m[0] * m[9],
                    m[1] * m[6] - m[2] * m[5],   m[2] * m[4] - m[0] * m[6],  m[0] * m[5] - m[1] * m[4]};
    // The determinant's magnitude drops out in the normalising, so no division by it is needed,
    // but its sign must stay. For a mirror in x the sign is -1, and normal (1, 0, 0) turns into
    // (-1, 0, 0).
    float det = m[0] * cof[0] + m[1] * cof[1] + m[2] * cof[2];
    float sign = det < 0 ? -1.0f : 1.0f;
    for (size_t k = 0; k < source.size(); k++) {
      const float *s = &p.positions[size_t(source[k]) * 3];
      for (int j = 0; j < 3; j++) out_->positions.push_back(s[0] * m[j] + s[1] * m[4 + j] + s[2] * m[8 + j] + m[12 + j]);
      if (out_->hasNormals) {
        float n[3] = {0, 0, 0};
        // A vertex no face uses has no normal index, and a piece may lack normals that others
        // have; both get a zero normal.
        if (p.hasNormals && normalOf[k] != UINT32_MAX) {
          const float *a = &p.normals[size_t(normalOf[k]) * 3];
          // row vector × (M^-1)^T, and (M^-1)^T is the cofactor matrix over the
          // determinant: component j is the dot of a with cofactor column j.
          for (int j = 0; j < 3; j++) n[j] = sign * (a[0] * cof[j] + a[1] * cof[3 + j] + a[2] * cof[6 + j]);
          float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (len > 0)
            for (float &x : n) x /= len;
        }
        out_->normals.insert(out_->normals.end(), n, n + 3);
      }
      if (out_->hasTexCoords) {
        if (p.hasTexCoords)
          out_->texCoords.insert(out_->texCoords.end(), &p.texCoords[size_t(source[k]) * 2], &p.texCoords[size_t(source[k]) * 2] + 2);
        else
          out_->texCoords.insert(out_->texCoords.end(), 2, 0.0f);
      }
      if (out_->hasColors) out_->colors.push_back(p.hasColors ? p.colors[source[k]] : 0xffffffffu);
    }
    // The first output vertex of each original point stands for all of them.
    std::unordered_map<uint32_t, uint32_t> firstOf;
    // emplace leaves an existing entry alone, so the first vertex wins. With base 10 and originals
    // 0, 1, 2, 0 the entries are 10, 11, 12, 10. The map covers one piece, so separate meshes are
    // not joined.
    for (size_t k = 0; k < source.size(); k++)
      out_->pointReps.push_back(firstOf.emplace(p.original[source[k]], base + uint32_t(k)).first->second);
    for (size_t f = 0; f + 1 < p.faceStart.size(); f++) {
      uint32_t first = p.faceStart[f], end = p.faceStart[f + 1];
      // A quad with corners 0 to 3 gives (0, 1, 2) and (0, 2, 3); n corners give n - 2 triangles,
      // each with the face's material.
      for (uint32_t c = first + 1; c + 1 < end; c++) {
        out_->indices.push_back(base + vertexOf[first]);
        out_->indices.push_back(base + vertexOf[c]);
        out_->indices.push_back(base + vertexOf[c + 1]);
        out_->attributes.push_back(p.faceMaterial[f]);
      }
    }
  }

  // A later piece brings a vertex element the earlier ones lacked: give them defaults.
  void Widen(bool normals, bool uvs, bool colors) {
    // Counts the vertices before the new piece, so Join must call this before it adds its own.
    size_t n = out_->positions.size() / 3;
    if (normals && !out_->hasNormals) out_->normals.assign(n * 3, 0.0f), out_->hasNormals = true;
    if (uvs && !out_->hasTexCoords) out_->texCoords.assign(n * 2, 0.0f), out_->hasTexCoords = true;
    if (colors && !out_->hasColors) out_->colors.assign(n, 0xffffffffu), out_->hasColors = true;
  }

  // Stable sort of the faces by attribute, and the attribute table.
  void Finish() {
    size_t nFaces = out_->attributes.size();
    std::vector<uint32_t> order(nFaces);
    for (size_t f = 0; f < nFaces; f++) order[f] = uint32_t(f);
    // Face numbers are sorted instead of the triangles, since indices and attributes must move
    // together. Attributes 1, 0, 1 give the order 1, 0, 2, with equal ones kept in their earlier
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return out_->attributes[a] < out_->attributes[b]; });
    std::vector<uint32_t> indices(nFaces * 3), attributes(nFaces);
    for (size_t f = 0; f < nFaces; f++) {
      attributes[f] = out_->attributes[order[f]];
      for (int k = 0; k < 3; k++) indices[f * 3 + k] = out_->indices[size_t(order[f]) * 3 + k];
    }
    out_->indices.swap(indices);
    out_->attributes.swap(attributes);
    // Sorting has put equal attributes side by side, so an attribute in use gets one range. With
    // attributes 1, 0, 1 the ranges are face 0 alone, then faces 1 and 2.
    for (size_t f = 0; f < nFaces;) {
      size_t end = f;
      uint32_t lo = UINT32_MAX, hi = 0;
      while (end < nFaces && out_->attributes[end] == out_->attributes[f]) {
        for (int k = 0; k < 3; k++) {
          lo = std::min(lo, out_->indices[end * 3 + k]);
          hi = std::max(hi, out_->indices[end * 3 + k]);
        }
        end++;
      }
      // lo and hi bound the vertices used: 4 and 9 give a start of 4 and a count of 6, though some
      // in between may belong to other ranges.
      out_->ranges.push_back({out_->attributes[f], uint32_t(f), uint32_t(end - f), lo, hi - lo + 1});
      f = end;
    }
  }

  const Document &doc_;
  MeshData *out_;
  bool sawMesh_ = false;
  uint32_t defaultMaterial_ = UINT32_MAX;
  size_t visits_ = 0;
  size_t fileValues_ = 0, meshValues_ = 0;
};

}  // namespace

// *out is expected to be empty, since the builder adds to what it finds there. When Fail ends the
// build, *out may be left partly filled.
void BuildMesh(const Document &doc, MeshData *out) { Builder(doc, out).Run(); }

}  // namespace xfile
