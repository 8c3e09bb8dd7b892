#include "fixed_function.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mg::d3d9 {

using namespace mg::shader;

// ---- Keys -------------------------------------------------------------------------------------
constexpr uint32_t kHasNormal = 1, kHasDiffuse = 2, kHasSpecular = 4, kPretransformed = 8;
constexpr uint32_t kLighting = 1, kSpecularOn = 2, kLocalViewer = 4, kNormalize = 8, kColorVertex = 16;
// Vertex fog: the program gives the eye-space depth, or the distance to the eye.
constexpr uint32_t kFogDepth = 32, kFogRange = 64;
// VertexKey::blend: the matrix count in the low bits, then how the vertex names them.
constexpr uint32_t kBlendMatrices = 7, kBlendIndexed = 8, kBlendColorIndices = 16, kTweenPosition = 32,
                   kTweenNormal = 64;

// What D3DRS_VERTEXBLEND and D3DRS_INDEXEDVERTEXBLENDENABLE ask of this
// vertex. Blending takes the weights the vertex has (a weight it lacks is 0,
// and with no BLENDWEIGHT element none is blended); the last matrix's weight
// is 1 minus the others. Without indices the matrices are 0..3. Tweening
// needs POSITION1 or NORMAL1.
static uint32_t blend_key(const DWORD *r, const VertexInput &in) {
  if (in.pretransformed) return 0;
  const DWORD mode = r[D3DRS_VERTEXBLEND];
  if (mode == D3DVBF_TWEENING) {
    const bool normal = in.find(D3DDECLUSAGE_NORMAL, 0) && in.find(D3DDECLUSAGE_NORMAL, 1);
    return (in.find(D3DDECLUSAGE_POSITION, 1) ? kTweenPosition : 0) | (normal ? kTweenNormal : 0);
  }
  if (mode != D3DVBF_1WEIGHTS && mode != D3DVBF_2WEIGHTS && mode != D3DVBF_3WEIGHTS && mode != D3DVBF_0WEIGHTS)
    return 0;
  const unsigned weights = mode == D3DVBF_0WEIGHTS || !in.find(D3DDECLUSAGE_BLENDWEIGHT, 0) ? 0 : unsigned(mode);
  const D3DVERTEXELEMENT9 *indices = in.find(D3DDECLUSAGE_BLENDINDICES, 0);
  uint32_t key = weights + 1;
  if (r[D3DRS_INDEXEDVERTEXBLENDENABLE] && indices)
    key |= kBlendIndexed | (indices->Type == D3DDECLTYPE_D3DCOLOR ? kBlendColorIndices : 0);
  return key == 1 ? 0 : key;
}
// A point size from the vertex (kHasPsize, in fvf_bits), scaled by the distance to the eye.
constexpr uint32_t kHasPsize = 16, kPointScale = 128;

template <class F>
static void for_enabled_lights(const DeviceState &s, F f) {
  unsigned n = 0;
  for (const Light &l : s.lights) {
    if (!l.enabled) continue;
    if (n == kMaxActiveLights) break;
    f(n++, l.light);
  }
}

VertexKey vertex_key(const DeviceState &s, const VertexInput &in) {
  VertexKey k;
  unsigned tex_count = 0;  // sets up to the highest the vertex has; those between read 0
  for (unsigned i = 0; i < in.count; ++i)
    if (in.elements[i].Usage == D3DDECLUSAGE_TEXCOORD && in.elements[i].UsageIndex < 8)
      tex_count = std::max(tex_count, in.elements[i].UsageIndex + 1u);
  k.fvf_bits = (in.find(D3DDECLUSAGE_NORMAL, 0) ? kHasNormal : 0) | (in.find(D3DDECLUSAGE_COLOR, 0) ? kHasDiffuse : 0) |
               (in.find(D3DDECLUSAGE_COLOR, 1) ? kHasSpecular : 0) | (in.pretransformed ? kPretransformed : 0) |
               (in.find(D3DDECLUSAGE_PSIZE, 0) ? kHasPsize : 0) |
               tex_count << 8;
  const DWORD *r = s.render;
  k.blend = blend_key(r, in);
  if (k.blend & kTweenNormal) k.fvf_bits &= ~kHasPsize;  // its input slot is NORMAL1's
  bool lighting = r[D3DRS_LIGHTING] && !in.pretransformed;
  k.flags = (lighting ? kLighting : 0) | (r[D3DRS_SPECULARENABLE] ? kSpecularOn : 0) |
            (r[D3DRS_LOCALVIEWER] ? kLocalViewer : 0) | (r[D3DRS_NORMALIZENORMALS] ? kNormalize : 0) |
            (r[D3DRS_COLORVERTEX] ? kColorVertex : 0) |
            (r[D3DRS_POINTSCALEENABLE] && !in.pretransformed ? kPointScale : 0);
  if (r[D3DRS_FOGENABLE] && r[D3DRS_FOGTABLEMODE] == D3DFOG_NONE && r[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE &&
      !in.pretransformed)
    k.flags |= r[D3DRS_RANGEFOGENABLE] ? kFogRange : kFogDepth;
  if (lighting) {
    k.sources = (r[D3DRS_DIFFUSEMATERIALSOURCE] & 3) | (r[D3DRS_SPECULARMATERIALSOURCE] & 3) << 2 |
                (r[D3DRS_AMBIENTMATERIALSOURCE] & 3) << 4 | (r[D3DRS_EMISSIVEMATERIALSOURCE] & 3) << 6;
    for_enabled_lights(s, [&](unsigned i, const D3DLIGHT9 &light) {
      k.lights |= (uint32_t(light.Type) & 3) << (2 * i);
      k.light_count = i + 1;
    });
  }
  // A pixel shader reads the coordinates of every stage, whatever COLOROP says.
  const bool every_stage = s.pixel_shader != nullptr;
  for (unsigned i = 0; i < kStages && (every_stage || s.stage[i][D3DTSS_COLOROP] != D3DTOP_DISABLE); ++i) {
    const DWORD index = s.stage[i][D3DTSS_TEXCOORDINDEX], flags = s.stage[i][D3DTSS_TEXTURETRANSFORMFLAGS];
    const unsigned set = index & 7, mode = std::min<DWORD>(index >> 16, 7);
    unsigned floats = 4;
    for (unsigned e = 0; e < in.count; ++e)
      if (in.elements[e].Usage == D3DDECLUSAGE_TEXCOORD && in.elements[e].UsageIndex == set)
        floats = std::max(1u, element_components(in.elements[e].Type));
    k.tex_source[i] = uint8_t(set | mode << 3);
    k.tex_transform[i] = uint8_t(std::min<DWORD>(flags & 7, 4) | (flags & D3DTTFF_PROJECTED ? 8 : 0) | floats << 4);
    k.tex_stages = i + 1;
  }
  return k;
}

static bool bumps(uint8_t op) { return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE; }

static bool uses_texture(uint8_t op, const uint8_t *args) {
  if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM || bumps(op)) return true;
  for (int i = 0; i < 3; ++i)
    if ((args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
  return false;
}

PixelKey pixel_key(const DeviceState &s) {
  PixelKey k;
  for (unsigned i = 0; i < kStages; ++i) {
    const DWORD *t = s.stage[i];
    StageKey &st = k.stage[i];
    st.color_op = uint8_t(t[D3DTSS_COLOROP]);
    if (st.color_op == D3DTOP_DISABLE || st.color_op > D3DTOP_LERP) {
      st.color_op = D3DTOP_DISABLE;
      break;
    }
    st.color_arg[0] = uint8_t(t[D3DTSS_COLORARG0]);
    st.color_arg[1] = uint8_t(t[D3DTSS_COLORARG1]);
    st.color_arg[2] = uint8_t(t[D3DTSS_COLORARG2]);
    st.alpha_op = uint8_t(t[D3DTSS_ALPHAOP] > D3DTOP_LERP ? DWORD(D3DTOP_DISABLE) : t[D3DTSS_ALPHAOP]);
    st.alpha_arg[0] = uint8_t(t[D3DTSS_ALPHAARG0]);
    st.alpha_arg[1] = uint8_t(t[D3DTSS_ALPHAARG1]);
    st.alpha_arg[2] = uint8_t(t[D3DTSS_ALPHAARG2]);
    st.result = uint8_t(t[D3DTSS_RESULTARG] == D3DTA_TEMP ? 1 : 0);
    st.coord = uint8_t(t[D3DTSS_TEXCOORDINDEX] & 7);
    st.textured = s.textures[i] != nullptr;
    st.projected = (t[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) != 0;
    // An operation that reads the texture of a stage without one passes the
    // current colour (or alpha) through instead.
    if (!st.textured) {
      if (uses_texture(st.color_op, st.color_arg)) st.color_op = D3DTOP_SELECTARG1, st.color_arg[1] = D3DTA_CURRENT;
      if (uses_texture(st.alpha_op, st.alpha_arg)) st.alpha_op = D3DTOP_SELECTARG1, st.alpha_arg[1] = D3DTA_CURRENT;
    }
  }
  k.specular = s.render[D3DRS_SPECULARENABLE] ? 1 : 0;
  k.program_vertices = s.vertex_shader != nullptr;
  return k;
}

// ---- Vertex program ---------------------------------------------------------------------------
// Constant registers of the vertex program.
enum : unsigned {
  cWvp = 0, cWv = 4, cNormal = 8, cGlobalAmbient = 11, cDiffuse = 12, cAmbient = 13, cSpecular = 14,
  cEmissive = 15, cLights = 20, cLightSize = 8, cTexture = cLights + cLightSize * kMaxActiveLights,
  cProjection = cTexture + 4 * kStages, cTween = cProjection + 4,  // x: D3DRS_TWEENFACTOR
  cBlend = cTween + 1,  // world matrices 0..3 times view, kBlendMatrixSize registers each
  cPoint = cBlend + 4 * kBlendMatrixSize,  // (D3DRS_POINTSIZE, POINTSCALE_A, _B, _C), then (viewport height, ...)
  cLit = 250,  // (0, 1, 0, -1) by def
  cTexNumbers = 251,  // (0.5, 2, -0.5, 0) by def
  cBlendNumbers = 252,  // (kBlendMatrixSize, kBlendPalette, 255, 0) by def
};
static_assert(cPoint + 2 <= cLit);
// Offsets within one light's constants.
enum : unsigned { lDiffuse, lSpecular, lAmbient, lPosition, lToLight, lAttenuation, lSpot };

constexpr uint8_t X = 1, Y = 2, Z = 4, W = 8, XYZ = 7;

static Src zero() { return constant(cLit, kReplicateX); }
static Src one() { return constant(cLit, kReplicateY); }

// The vertex's position and normal as the rest of the program reads them: the
// vertex's own (or tweened) in model space, or blended, already in view space.
struct Geometry {
  Src position = input(kInPosition);
  Src normal = input(kInNormal);
  bool view = false;
};

// The view-space position's x, y, z (those of `mask`) into r`reg`.
static void view_position(ProgramBuilder &b, const Geometry &g, unsigned reg, uint8_t mask) {
  if (g.view) {
    b.op(Opcode::mov, dst_temp(reg, mask), g.position);
    return;
  }
  for (unsigned j = 0; j < 3; ++j)
    if (mask >> j & 1) b.op(Opcode::dp4, dst_temp(reg, uint8_t(1 << j)), g.position, constant(cWv + j));
}

static void view_normal(ProgramBuilder &b, const Geometry &g, unsigned reg) {
  if (g.view) {
    b.op(Opcode::mov, dst_temp(reg, XYZ), g.normal);
    return;
  }
  for (unsigned j = 0; j < 3; ++j) b.op(Opcode::dp3, dst_temp(reg, uint8_t(1 << j)), g.normal, constant(cNormal + j));
}

// Tweening, POSITION0 * (1 - f) + POSITION1 * f and the same of the normals,
// or blending, sum of w_i * (v * world_i * view) with the normals by the
// inverse transposes. Temporaries r21..r27.
static Geometry blend_geometry(ProgramBuilder &b, const VertexKey &k, bool normal) {
  Geometry g;
  const Src factor = constant(cTween, kReplicateX);
  if (k.blend & kTweenPosition) {
    b.op(Opcode::lrp, dst_temp(21), factor, input(kInPosition1), input(kInPosition));
    g.position = temp(21);
  }
  if (k.blend & kTweenNormal) {
    b.op(Opcode::lrp, dst_temp(22, XYZ), factor, input(kInNormal1), input(kInNormal));
    g.normal = temp(22);
  }
  const unsigned matrices = k.blend & kBlendMatrices;
  if (matrices == 0) return g;
  // r23: the weights, the last one 1 minus the others.
  const unsigned last = matrices - 1;
  if (last == 0) {
    b.op(Opcode::mov, dst_temp(23, X), one());
  } else {
    b.op(Opcode::mov, dst_temp(23, uint8_t((1 << last) - 1)), input(kInBlendWeight));
    b.op(Opcode::mov, dst_temp(24, X), input(kInBlendWeight, kReplicateX));
    for (unsigned i = 1; i < last; ++i)
      b.op(Opcode::add, dst_temp(24, X), temp(24, kReplicateX), input(kInBlendWeight, uint8_t(i * 0x55)));
    b.op(Opcode::add, dst_temp(23, uint8_t(1 << last)), one(), neg(temp(24, kReplicateX)));
  }
  const bool indexed = k.blend & kBlendIndexed;
  if (indexed) {
    // a0 = palette + index * size; D3DCOLOR indices are its bytes in memory order (.zyxw).
    Src indices = input(kInBlendIndices);
    if (k.blend & kBlendColorIndices) {
      b.op(Opcode::mul, dst_temp(24), swz(indices, swizzle(2, 1, 0, 3)), constant(cBlendNumbers, kReplicateZ));
      indices = temp(24);
    }
    b.op(Opcode::mad, dst_temp(24), indices, constant(cBlendNumbers, kReplicateX), constant(cBlendNumbers, kReplicateY));
    b.op(Opcode::mova, dst(RegFile::addr, 0), temp(24));
  }
  auto row = [&](unsigned matrix, unsigned j) {
    if (!indexed) return constant(cBlend + kBlendMatrixSize * matrix + j);
    Src s = constant(j);
    s.relative = true;
    s.rel_file = RegFile::addr;
    s.rel_component = uint8_t(matrix);
    return s;
  };
  for (unsigned i = 0; i < matrices; ++i) {
    const Src w = temp(23, uint8_t(i * 0x55));
    for (unsigned j = 0; j < 4; ++j) b.op(Opcode::dp4, dst_temp(25, uint8_t(1 << j)), g.position, row(i, j));
    if (i == 0) b.op(Opcode::mul, dst_temp(26), temp(25), w);
    else b.op(Opcode::mad, dst_temp(26), temp(25), w, temp(26));
    if (!normal) continue;
    for (unsigned j = 0; j < 3; ++j) b.op(Opcode::dp3, dst_temp(25, uint8_t(1 << j)), g.normal, row(i, 4 + j));
    if (i == 0) b.op(Opcode::mul, dst_temp(27, XYZ), temp(25), w);
    else b.op(Opcode::mad, dst_temp(27, XYZ), temp(25), w, temp(27));
  }
  g.position = temp(26);
  g.normal = temp(27);
  g.view = true;
  return g;
}

// Each stage's texture coordinate (TEXCOORD[stage] out): a vertex's set or a
// generated one (TCI), widened as Direct3D does for the transform ((u) is
// (u, 1, 0, 0), (u, v) is (u, v, 1, 0), (u, v, w) is (u, v, w, 1)), times the
// stage's matrix when its TEXTURETRANSFORMFLAGS count is set; projected
// coordinates carry their divisor, the count-th component, in w for texldp.
// Temporaries r12..r16; r11 the camera-space position, r10 the normal.
static void texture_coordinates(ProgramBuilder &b, const VertexKey &k, const Geometry &g, unsigned sets) {
  const bool pretransformed = k.fvf_bits & kPretransformed, normal = k.fvf_bits & kHasNormal;
  bool generated = false;
  for (unsigned i = 0; i < k.tex_stages; ++i) generated |= (k.tex_source[i] >> 3) != 0;
  if (generated && !pretransformed) {
    view_position(b, g, 11, XYZ);
    if (normal) {
      view_normal(b, g, 10);
      if (k.flags & kNormalize) b.op(Opcode::nrm, dst_temp(10, XYZ), temp(10));
    } else {
      b.op(Opcode::mov, dst_temp(10, XYZ), zero());
    }
  }
  const Src half = constant(cTexNumbers, kReplicateX), two = constant(cTexNumbers, kReplicateY);
  for (unsigned i = 0; i < k.tex_stages; ++i) {
    const unsigned set = k.tex_source[i] & 7, mode = pretransformed ? 0 : k.tex_source[i] >> 3;
    const unsigned count = k.tex_transform[i] & 7, floats = k.tex_transform[i] >> 4;
    const bool projected = k.tex_transform[i] & 8;
    const bool transformed = count != 0 && !pretransformed;
    Src r12 = temp(12);
    switch (mode) {
      case 0:  // the vertex's own set, widened
        if (set >= sets) {
          b.op(Opcode::mov, dst_temp(12), constant(cLit, swizzle(0, 0, 0, 1)));
        } else if (!transformed || floats >= 3) {
          b.op(Opcode::mov, dst_temp(12), input(kInTex0 + set));
        } else {
          const uint8_t own = floats == 1 ? X : X | Y;
          b.op(Opcode::mov, dst_temp(12, own), input(kInTex0 + set));
          b.op(Opcode::mov, dst_temp(12, uint8_t(0xF & ~own)), constant(cLit, floats == 1 ? swizzle(0, 1, 0, 0) : swizzle(0, 0, 1, 0)));
        }
        break;
      case 1:  // CAMERASPACENORMAL
        b.op(Opcode::mov, dst_temp(12, XYZ), temp(10));
        b.op(Opcode::mov, dst_temp(12, W), one());
        break;
      case 2:  // CAMERASPACEPOSITION
        b.op(Opcode::mov, dst_temp(12, XYZ), temp(11));
        b.op(Opcode::mov, dst_temp(12, W), one());
        break;
      default: {  // CAMERASPACEREFLECTIONVECTOR and SPHEREMAP: the eye's ray reflected, R = I - 2 (N.I) N
        if (k.flags & kLocalViewer) b.op(Opcode::nrm, dst_temp(13, XYZ), temp(11));
        else b.op(Opcode::mov, dst_temp(13, XYZ), constant(cLit, swizzle(0, 0, 1, 1)));  // (0, 0, 1): down +z
        b.op(Opcode::dp3, dst_temp(14, X), temp(10), temp(13));
        b.op(Opcode::mul, dst_temp(14, X), temp(14, kReplicateX), two);
        b.op(Opcode::mad, dst_temp(12, XYZ), neg(temp(10)), temp(14, kReplicateX), temp(13));
        b.op(Opcode::mov, dst_temp(12, W), one());
        if (mode == 4) {  // SPHEREMAP: u = Rx / m + 1/2, v = -Ry / m + 1/2, m = 2 |R - (0, 0, 1)|
          b.op(Opcode::add, dst_temp(14, XYZ), temp(12), neg(constant(cLit, swizzle(0, 0, 1, 1))));
          b.op(Opcode::dp3, dst_temp(14, W), temp(14), temp(14));
          b.op(Opcode::rsq, dst_temp(14, W), temp(14, kReplicateW));
          b.op(Opcode::mul, dst_temp(14, W), temp(14, kReplicateW), half);  // 1 / m
          b.op(Opcode::mad, dst_temp(12, X), temp(12, kReplicateX), temp(14, kReplicateW), half);
          b.op(Opcode::mad, dst_temp(12, Y), neg(temp(12, kReplicateY)), temp(14, kReplicateW), half);
          b.op(Opcode::mov, dst_temp(12, Z | W), constant(cLit, swizzle(0, 0, 1, 0)));  // (u, v, 1, 0)
        }
        break;
      }
    }
    if (transformed) {
      for (unsigned j = 0; j < 4; ++j)
        b.op(Opcode::dp4, dst_temp(15, uint8_t(1 << j)), r12, constant(cTexture + 4 * i + j));
      r12 = temp(15);
    }
    if (projected && count >= 1) {
      b.op(Opcode::mov, dst_temp(16), r12);
      b.op(Opcode::mov, dst_temp(16, W), swz(r12, uint8_t((count - 1) * 0x55)));  // the divisor into w
      r12 = temp(16);
    }
    b.op(Opcode::mov, dst_out(kOutTex0 + i), r12);
  }
}

// The point size out: the vertex's or the state's, under POINTSCALEENABLE
// scaled to the screen by the distance d to the eye:
// height * size * sqrt(1 / (A + B d + C d^2)). Temporaries r30, r31.
static void point_size(ProgramBuilder &b, const VertexKey &k, const Geometry &g) {
  const bool from_vertex = k.fvf_bits & kHasPsize;
  if (!from_vertex && !(k.flags & kPointScale)) return;  // the pipeline takes D3DRS_POINTSIZE itself
  b.dcl_output(Usage::psize, 0, kOutPsize, Y);
  const Src size = from_vertex ? input(kInPsize, kReplicateX) : constant(cPoint, kReplicateX);
  if (!(k.flags & kPointScale)) {
    b.op(Opcode::mov, dst_out(kOutPsize, Y), size);
    return;
  }
  view_position(b, g, 30, XYZ);
  b.op(Opcode::dp3, dst_temp(30, W), temp(30), temp(30));                    // d^2
  b.op(Opcode::rsq, dst_temp(31, X), temp(30, kReplicateW));
  b.op(Opcode::rcp, dst_temp(31, Y), temp(31, kReplicateX));                 // d (0 at the eye)
  b.op(Opcode::mad, dst_temp(31, Z), constant(cPoint, kReplicateZ), temp(31, kReplicateY), constant(cPoint, kReplicateY));
  b.op(Opcode::mad, dst_temp(31, Z), constant(cPoint, kReplicateW), temp(30, kReplicateW), temp(31, kReplicateZ));
  b.op(Opcode::rsq, dst_temp(31, Z), temp(31, kReplicateZ));
  b.op(Opcode::mul, dst_temp(31, Z), temp(31, kReplicateZ), size);
  b.op(Opcode::mul, dst_out(kOutPsize, Y), temp(31, kReplicateZ), constant(cPoint + 1, kReplicateX));
}

bool build_vertex_program(const VertexKey &k, Program *out, std::string *error) {
  ProgramBuilder b(Kind::vertex, 3, 0);
  const bool normal = k.fvf_bits & kHasNormal, diffuse = k.fvf_bits & kHasDiffuse,
             specular_in = k.fvf_bits & kHasSpecular;
  const unsigned tex = (k.fvf_bits >> 8) & 15;
  b.dcl_input(Usage::position, 0, kInPosition);
  if (normal) b.dcl_input(Usage::normal, 0, kInNormal);
  if (diffuse) b.dcl_input(Usage::color, 0, kInDiffuse);
  if (specular_in) b.dcl_input(Usage::color, 1, kInSpecular);
  for (unsigned i = 0; i < tex; ++i) b.dcl_input(Usage::texcoord, i, kInTex0 + i);
  if (k.blend & kBlendMatrices) b.dcl_input(Usage::blendweight, 0, kInBlendWeight);
  if (k.blend & kBlendIndexed) b.dcl_input(Usage::blendindices, 0, kInBlendIndices);
  if (k.blend & kTweenPosition) b.dcl_input(Usage::position, 1, kInPosition1);
  if (k.blend & kTweenNormal) b.dcl_input(Usage::normal, 1, kInNormal1);
  if (k.fvf_bits & kHasPsize) b.dcl_input(Usage::psize, 0, kInPsize);
  b.dcl_output(Usage::position, 0, kOutPosition);
  b.dcl_output(Usage::color, 0, kOutDiffuse);
  b.dcl_output(Usage::color, 1, kOutSpecular);
  for (unsigned i = 0; i < k.tex_stages; ++i) b.dcl_output(Usage::texcoord, i, kOutTex0 + i);
  b.def(cLit, 0, 1, 0, -1);
  b.def(cTexNumbers, 0.5f, 2.0f, -0.5f, 0.0f);
  if (k.blend & kBlendIndexed) b.def(cBlendNumbers, float(kBlendMatrixSize), float(kBlendPalette), 255.0f, 0.0f);

  const Geometry g = blend_geometry(b, k, normal);
  if (k.fvf_bits & kPretransformed) {
    b.op(Opcode::mov, dst_out(kOutPosition), input(kInPosition));
  } else if (g.view) {
    for (unsigned j = 0; j < 4; ++j) b.op(Opcode::dp4, dst_out(kOutPosition, uint8_t(1 << j)), g.position, constant(cProjection + j));
  } else {
    for (unsigned j = 0; j < 4; ++j) b.op(Opcode::dp4, dst_out(kOutPosition, uint8_t(1 << j)), g.position, constant(cWvp + j));
  }
  texture_coordinates(b, k, g, tex);
  point_size(b, k, g);
  if (k.flags & kFogDepth) {
    b.dcl_output(Usage::fog, 0, kOutFog);
    if (g.view) b.op(Opcode::mov, dst_out(kOutFog, X), swz(g.position, kReplicateZ));
    else b.op(Opcode::dp4, dst_out(kOutFog, X), g.position, constant(cWv + 2));
  } else if (k.flags & kFogRange) {
    b.dcl_output(Usage::fog, 0, kOutFog);
    view_position(b, g, 20, XYZ);
    b.op(Opcode::dp3, dst_temp(20, W), temp(20), temp(20));
    b.op(Opcode::rsq, dst_temp(20, W), temp(20, kReplicateW));
    b.op(Opcode::rcp, dst_out(kOutFog, X), temp(20, kReplicateW));
  }

  const bool lighting = k.flags & kLighting;
  const bool specular = (k.flags & kSpecularOn) && lighting;
  if (!lighting) {
    b.op(Opcode::mov, dst_out(kOutDiffuse), diffuse ? input(kInDiffuse) : one());
    b.op(Opcode::mov, dst_out(kOutSpecular), specular_in ? input(kInSpecular) : zero());
    return b.finish(out, error);
  }

  // r0 view-space position, r1 normal, r2 direction to the eye, r3/r4/r5 the
  // diffuse, specular and ambient sums of the lights.
  view_position(b, g, 0, XYZ);
  if (normal) {
    view_normal(b, g, 1);
    if (k.flags & kNormalize) {
      b.op(Opcode::dp3, dst_temp(1, W), temp(1), temp(1));
      b.op(Opcode::rsq, dst_temp(1, W), temp(1, kReplicateW));
      b.op(Opcode::mul, dst_temp(1, XYZ), temp(1), temp(1, kReplicateW));
    }
  } else {
    b.op(Opcode::mov, dst_temp(1), zero());
  }
  if (specular) {
    if (k.flags & kLocalViewer) {
      b.op(Opcode::dp3, dst_temp(2, W), temp(0), temp(0));
      b.op(Opcode::rsq, dst_temp(2, W), temp(2, kReplicateW));
      b.op(Opcode::mul, dst_temp(2, XYZ), neg(temp(0)), temp(2, kReplicateW));
    } else {
      b.op(Opcode::mov, dst_temp(2, XYZ), constant(cLit, swizzle(0, 0, 3, 3)));  // (0, 0, -1): the eye looks down +z
    }
  }
  b.op(Opcode::mov, dst_temp(3), zero());
  b.op(Opcode::mov, dst_temp(4), zero());
  b.op(Opcode::mov, dst_temp(5), zero());

  for (unsigned i = 0; i < k.light_count; ++i) {
    unsigned c = cLights + cLightSize * i;
    unsigned type = (k.lights >> (2 * i)) & 3;
    // r6 direction to the light, r8.w attenuation times spot factor.
    if (type == D3DLIGHT_DIRECTIONAL) {
      b.op(Opcode::mov, dst_temp(6, XYZ), constant(c + lToLight));
      b.op(Opcode::mov, dst_temp(8, W), one());
    } else {
      b.op(Opcode::add, dst_temp(6, XYZ), constant(c + lPosition), neg(temp(0)));
      b.op(Opcode::dp3, dst_temp(8, Z), temp(6), temp(6));                     // d^2
      b.op(Opcode::rsq, dst_temp(8, W), temp(8, kReplicateZ));                 // 1/d
      b.op(Opcode::mul, dst_temp(6, XYZ), temp(6), temp(8, kReplicateW));
      b.op(Opcode::mul, dst_temp(8, Y), temp(8, kReplicateZ), temp(8, kReplicateW));  // d
      b.op(Opcode::mov, dst_temp(8, X), one());
      b.op(Opcode::dp3, dst_temp(10, X), temp(8), constant(c + lAttenuation));  // a0 + a1 d + a2 d^2
      b.op(Opcode::rcp, dst_temp(10, X), temp(10, kReplicateX));
      b.op(Opcode::sge, dst_temp(10, Y), constant(c + lAttenuation, kReplicateW), temp(8, kReplicateY));  // in range
      b.op(Opcode::mul, dst_temp(8, W), temp(10, kReplicateX), temp(10, kReplicateY));
      if (type == D3DLIGHT_SPOT) {
        b.op(Opcode::dp3, dst_temp(10, Z), temp(6), constant(c + lToLight));  // cosine to the axis
        b.op(Opcode::add, dst_temp(10, W), temp(10, kReplicateZ), neg(constant(c + lSpot, kReplicateY)));
        b.op(Opcode::mul, saturate(dst_temp(10, W)), temp(10, kReplicateW), constant(c + lSpot, kReplicateW));
        b.op(Opcode::pow, dst_temp(10, W), temp(10, kReplicateW), constant(c + lSpot, kReplicateZ));
        b.op(Opcode::slt, dst_temp(10, X), constant(c + lSpot, kReplicateY), temp(10, kReplicateZ));
        b.op(Opcode::mul, dst_temp(10, W), temp(10, kReplicateW), temp(10, kReplicateX));
        b.op(Opcode::mul, dst_temp(8, W), temp(8, kReplicateW), temp(10, kReplicateW));
      }
    }
    // r7 = lit(N.L, N.H, -, power): (1, diffuse, specular, 1)
    b.op(Opcode::dp3, dst_temp(7, X), temp(1), temp(6));
    if (specular) {
      b.op(Opcode::add, dst_temp(9, XYZ), temp(6), temp(2));
      b.op(Opcode::dp3, dst_temp(9, W), temp(9), temp(9));
      b.op(Opcode::rsq, dst_temp(9, W), temp(9, kReplicateW));
      b.op(Opcode::mul, dst_temp(9, XYZ), temp(9), temp(9, kReplicateW));
      b.op(Opcode::dp3, dst_temp(7, Y), temp(1), temp(9));
    } else {
      b.op(Opcode::mov, dst_temp(7, Y), zero());
    }
    b.op(Opcode::mov, dst_temp(7, W), constant(cSpecular, kReplicateW));
    b.op(Opcode::lit, dst_temp(7), temp(7));
    b.op(Opcode::mul, dst_temp(7), temp(7), temp(8, kReplicateW));
    b.op(Opcode::mad, dst_temp(3, XYZ), constant(c + lDiffuse), temp(7, kReplicateY), temp(3));
    if (specular) b.op(Opcode::mad, dst_temp(4, XYZ), constant(c + lSpecular), temp(7, kReplicateZ), temp(4));
    b.op(Opcode::mad, dst_temp(5, XYZ), constant(c + lAmbient), temp(7, kReplicateX), temp(5));
  }

  // Material colours, from the vertex where the sources say so and the vertex has them.
  auto source = [&](unsigned shift, unsigned material) {
    unsigned s = (k.sources >> shift) & 3;
    if (k.flags & kColorVertex) {
      if (s == D3DMCS_COLOR1 && diffuse) return input(kInDiffuse);
      if (s == D3DMCS_COLOR2 && specular_in) return input(kInSpecular);
    }
    return constant(material);
  };
  Src cd = source(0, cDiffuse), cs = source(2, cSpecular), ca = source(4, cAmbient), ce = source(6, cEmissive);
  b.op(Opcode::add, dst_temp(5, XYZ), temp(5), constant(cGlobalAmbient));
  b.op(Opcode::mul, dst_temp(5, XYZ), temp(5), ca);
  b.op(Opcode::mad, dst_temp(5, XYZ), temp(3), cd, temp(5));
  b.op(Opcode::add, saturate(dst_out(kOutDiffuse, XYZ)), temp(5), ce);
  b.op(Opcode::mov, saturate(dst_out(kOutDiffuse, W)), swz(cd, kReplicateW));
  if (specular) {
    b.op(Opcode::mul, saturate(dst_out(kOutSpecular, XYZ)), temp(4), cs);
    b.op(Opcode::mov, saturate(dst_out(kOutSpecular, W)), swz(cs, kReplicateW));
  } else {
    b.op(Opcode::mov, dst_out(kOutSpecular), zero());
  }
  return b.finish(out, error);
}

// ---- Pixel program ----------------------------------------------------------------------------
// Input slots: COLOR0 0, COLOR1 1, TEXCOORDn 2 + n. Constants: c0 texture factor,
// c1..c8 the stages' constants, c9 (0.5, 4, 0, 1), then per stage its bump
// matrix (BUMPENVMAT00, 01, 10, 11) and its (BUMPENVLSCALE, BUMPENVLOFFSET).
enum : unsigned { cFactor = 0, cStageConstant = 1, cNumbers = 9, cBumpMatrix = 10, cBumpLuminance = cBumpMatrix + kStages };
static_assert(cBumpLuminance + kStages == kPixelConstants);
// r9: the (du, dv, L) of a bump-map stage, for the stage after it.
enum : unsigned { rCurrent = 0, rTemp = 1, rTexture = 2, rResult = 3, rA = 4, rB = 5, rC = 6, rX = 7, rY = 8, rBump = 9 };

static Src one_px() { return constant(cNumbers, kReplicateW); }

// A stage argument as an operand; a complemented one (1 - x) is computed into
// `reg` first, since the program form has no complement modifier in these profiles.
static Src load_arg(ProgramBuilder &b, unsigned reg, uint8_t arg, unsigned stage, Src current) {
  Src s;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: s = input(0); break;
    case D3DTA_CURRENT: s = current; break;
    case D3DTA_TEXTURE: s = temp(rTexture); break;
    case D3DTA_TFACTOR: s = constant(cFactor); break;
    case D3DTA_SPECULAR: s = input(1); break;
    case D3DTA_TEMP: s = temp(rTemp); break;
    case D3DTA_CONSTANT: s = constant(cStageConstant + stage); break;
    default: s = current; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) s.swizzle = kReplicateW;
  if (!(arg & D3DTA_COMPLEMENT)) return s;
  b.op(Opcode::add, dst_temp(reg), one_px(), neg(s));
  return temp(reg);
}

// One stage operation, its last instruction writing `target` under `mask` with
// saturation; intermediate values go to rResult.
static void stage_op(ProgramBuilder &b, uint8_t op, uint8_t mask, const uint8_t *args, unsigned stage, Src current,
                     unsigned target) {
  Src A = load_arg(b, rA, args[1], stage, current), B = load_arg(b, rB, args[2], stage, current), C;
  if (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP) C = load_arg(b, rC, args[0], stage, current);
  Src X = temp(rX), r = temp(rResult);
  Dst d = saturate(dst_temp(target, mask)), step = dst_temp(rResult, mask);
  Src half = constant(cNumbers, kReplicateX), four = constant(cNumbers, kReplicateY);
  auto blend = [&](Src alpha) { b.op(Opcode::lrp, d, alpha, A, B); };
  auto alpha_of = [](Src s) {  // .w of the operand as it is, whatever its swizzle
    s.swizzle = uint8_t(((s.swizzle >> 6) & 3) * 0x55);
    return s;
  };
  auto one_minus = [&](Src s) { b.op(Opcode::add, dst_temp(rX), one_px(), neg(s)); };
  switch (op) {
    case D3DTOP_SELECTARG1: b.op(Opcode::mov, d, A); break;
    case D3DTOP_SELECTARG2: b.op(Opcode::mov, d, B); break;
    case D3DTOP_MODULATE2X: b.op(Opcode::mul, step, A, B); b.op(Opcode::add, d, r, r); break;
    case D3DTOP_MODULATE4X: b.op(Opcode::mul, step, A, B); b.op(Opcode::mul, d, r, four); break;
    case D3DTOP_ADD: b.op(Opcode::add, d, A, B); break;
    case D3DTOP_ADDSIGNED: b.op(Opcode::add, step, A, B); b.op(Opcode::add, d, r, neg(half)); break;
    case D3DTOP_ADDSIGNED2X:
      b.op(Opcode::add, step, A, B);
      b.op(Opcode::add, step, r, neg(half));
      b.op(Opcode::add, d, r, r);
      break;
    case D3DTOP_SUBTRACT: b.op(Opcode::add, d, A, neg(B)); break;
    case D3DTOP_ADDSMOOTH: one_minus(A); b.op(Opcode::mad, d, B, X, A); break;
    case D3DTOP_BLENDDIFFUSEALPHA: blend(input(0, kReplicateW)); break;
    case D3DTOP_BLENDTEXTUREALPHA: blend(temp(rTexture, kReplicateW)); break;
    case D3DTOP_BLENDFACTORALPHA: blend(constant(cFactor, kReplicateW)); break;
    case D3DTOP_BLENDCURRENTALPHA: blend(swz(current, kReplicateW)); break;
    case D3DTOP_BLENDTEXTUREALPHAPM:
      one_minus(temp(rTexture, kReplicateW));
      b.op(Opcode::mad, d, B, X, A);
      break;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: b.op(Opcode::mad, d, alpha_of(A), B, A); break;
    case D3DTOP_MODULATECOLOR_ADDALPHA: b.op(Opcode::mad, d, A, B, alpha_of(A)); break;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      one_minus(alpha_of(A));
      b.op(Opcode::mad, d, X, B, A);
      break;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      one_minus(A);
      b.op(Opcode::mad, d, X, B, alpha_of(A));
      break;
    case D3DTOP_DOTPRODUCT3:
      b.op(Opcode::add, dst_temp(rX), A, neg(half));
      b.op(Opcode::add, dst_temp(rY), B, neg(half));
      b.op(Opcode::dp3, dst_temp(rResult), X, temp(rY));
      b.op(Opcode::mul, saturate(dst_temp(target)), r, four);  // into every channel, alpha too
      break;
    case D3DTOP_MULTIPLYADD: b.op(Opcode::mad, d, A, B, C); break;
    case D3DTOP_LERP: b.op(Opcode::lrp, d, C, A, B); break;
    default: b.op(Opcode::mul, d, A, B); break;  // MODULATE
  }
}

// The stage's texel into rTexture. After a bump-map stage the coordinates move
// by that stage's matrix times its (du, dv): u + M00 du + M10 dv, v + M01 du +
// M11 dv (projected ones after the divide), and after BUMPENVMAPLUMINANCE the
// colour is scaled by L * LSCALE + LOFFSET, held within [0, 1].
static void stage_texture(ProgramBuilder &b, const PixelKey &k, unsigned s) {
  const StageKey &st = k.stage[s];
  Src coord = input(2 + (k.program_vertices ? st.coord : s));
  const StageKey *bump = s > 0 && bumps(k.stage[s - 1].color_op) ? &k.stage[s - 1] : nullptr;
  bool project = st.projected;
  if (bump) {
    const Src matrix = constant(cBumpMatrix + s - 1), moved = temp(rX);
    if (project) {
      b.op(Opcode::rcp, dst_temp(rX, W), swz(coord, kReplicateW));
      b.op(Opcode::mul, dst_temp(rX, XYZ), coord, temp(rX, kReplicateW));
      coord = moved;
      project = false;
    }
    b.op(Opcode::mul, dst_temp(rY, X | Y), swz(matrix, swizzle(0, 1, 0, 1)), temp(rBump, kReplicateX));
    b.op(Opcode::mad, dst_temp(rY, X | Y), swz(matrix, swizzle(2, 3, 2, 3)), temp(rBump, kReplicateY), temp(rY));
    b.op(Opcode::add, dst_temp(rX, X | Y), temp(rY), coord);
    if (coord.file != RegFile::temp) b.op(Opcode::mov, dst_temp(rX, Z | W), coord);
    coord = moved;
  }
  Instruction &ins = b.op(Opcode::texld, dst_temp(rTexture), coord, sampler(s));
  if (project) ins.control = kTexldProject;
  if (bump && bump->color_op == D3DTOP_BUMPENVMAPLUMINANCE) {
    const Src lum = constant(cBumpLuminance + s - 1);
    b.op(Opcode::mad, saturate(dst_temp(rY, X)), temp(rBump, kReplicateZ), swz(lum, kReplicateX), swz(lum, kReplicateY));
    b.op(Opcode::mul, dst_temp(rTexture, XYZ), temp(rTexture), temp(rY, kReplicateX));
  }
  if (bumps(st.color_op)) b.op(Opcode::mov, dst_temp(rBump, XYZ), temp(rTexture));
}

bool build_pixel_program(const PixelKey &k, Program *out, std::string *error) {
  ProgramBuilder b(Kind::pixel, 3, 0);
  b.dcl_input(Usage::color, 0, 0);
  bool specular = k.specular;
  for (unsigned s = 0; s < kStages && k.stage[s].color_op != D3DTOP_DISABLE; ++s)
    for (int i = 0; i < 3; ++i)
      specular |= (k.stage[s].color_arg[i] & D3DTA_SELECTMASK) == D3DTA_SPECULAR ||
                  (k.stage[s].alpha_arg[i] & D3DTA_SELECTMASK) == D3DTA_SPECULAR;
  if (specular) b.dcl_input(Usage::color, 1, 1);
  bool coord_declared[8] = {};
  for (unsigned s = 0; s < kStages && k.stage[s].color_op != D3DTOP_DISABLE; ++s) {
    const StageKey &st = k.stage[s];
    const unsigned coord = k.program_vertices ? st.coord : s;
    if (st.textured && !coord_declared[coord]) {
      b.dcl_input(Usage::texcoord, coord, 2 + coord);
      coord_declared[coord] = true;
    }
    // The stage samples its texture as the texture is: 2D, cube or volume.
    if (st.textured) b.dcl_sampler(s, SamplerKind::unknown);
  }
  b.dcl_output(Usage::color, 0, 0);
  b.def(cNumbers, 0.5f, 4.0f, 0.0f, 1.0f);

  bool reads_temp = false;
  for (unsigned s = 0; s < kStages && k.stage[s].color_op != D3DTOP_DISABLE; ++s)
    for (int i = 0; i < 3; ++i)
      reads_temp |= (k.stage[s].color_arg[i] & D3DTA_SELECTMASK) == D3DTA_TEMP ||
                    (k.stage[s].alpha_arg[i] & D3DTA_SELECTMASK) == D3DTA_TEMP;
  if (reads_temp) b.op(Opcode::mov, dst_temp(rTemp), constant(cNumbers, kReplicateZ));
  Src current = input(0);  // the diffuse colour until a stage writes the current register
  for (unsigned s = 0; s < kStages && k.stage[s].color_op != D3DTOP_DISABLE; ++s) {
    const StageKey &st = k.stage[s];
    // Only stages with a texture read one.
    if (uses_texture(st.color_op, st.color_arg) || uses_texture(st.alpha_op, st.alpha_arg)) stage_texture(b, k, s);
    // A bump-map stage only moves the next stage's coordinates: the stage
    // after it reads as CURRENT what the stage before it made.
    if (bumps(st.color_op)) continue;
    const unsigned target = st.result ? rTemp : rCurrent;
    // The colour operation writes .xyz and reads only .w of the target's old
    // value, which the alpha operation then writes from the arguments' alphas.
    stage_op(b, st.color_op, XYZ, st.color_arg, s, current, target);
    if (st.color_op != D3DTOP_DOTPRODUCT3) {
      if (st.alpha_op != D3DTOP_DISABLE) stage_op(b, st.alpha_op, W, st.alpha_arg, s, current, target);
      else if (!(target == rCurrent && current.file == RegFile::temp))
        b.op(Opcode::mov, dst_temp(target, W), swz(current, kReplicateW));
    }
    if (target == rCurrent) current = temp(rCurrent);
  }
  if (k.specular) {
    b.op(Opcode::add, saturate(dst_out(0, XYZ)), current, input(1));
    b.op(Opcode::mov, dst_out(0, W), current);
  } else {
    b.op(Opcode::mov, dst_out(0), current);
  }
  return b.finish(out, error);
}

// ---- Constants --------------------------------------------------------------------------------
static D3DMATRIX multiply(const D3DMATRIX &a, const D3DMATRIX &b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

static void put(float *c, float x, float y, float z, float w) { c[0] = x, c[1] = y, c[2] = z, c[3] = w; }
static void put(float *c, const D3DCOLORVALUE &v) { put(c, v.r, v.g, v.b, v.a); }

// Columns of m, so that dp4 with a row vector gives v * m.
static void put_columns(float (*c)[4], const D3DMATRIX &m, int n) {
  for (int j = 0; j < n; ++j) put(c[j], m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]);
}

static void normalize3(float *v) {
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0) v[0] /= l, v[1] /= l, v[2] /= l;
}

// Normals go by the inverse transpose of the upper 3x3 of world * view: the
// columns of its transpose are the rows of the inverse.
static void put_normal_rows(float (*c)[4], const D3DMATRIX &wv) {
  const float(*m)[4] = wv.m;
  float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  float inv = det != 0 ? 1.0f / det : 0.0f;
  float adj[3][3] = {
      {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
      {m[1][2] * m[2][0] - m[1][0] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
      {m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]}};
  // adj/det is the inverse; n' = n * inverse^T, so component j = dot(n, row j of the inverse).
  for (int j = 0; j < 3; ++j) put(c[j], adj[j][0] * inv, adj[j][1] * inv, adj[j][2] * inv, 0);
}

// World matrix i times view, and its normal rows, at c.
static void put_blend_matrix(float (*c)[4], const DeviceState &s, unsigned i) {
  const D3DMATRIX wv = multiply(s.world[i], s.view);
  put_columns(c, wv, 4);
  put_normal_rows(c + 4, wv);
}

void load_vertex_constants(const DeviceState &s, float (*c)[4], BlendPaletteSource *palette) {
  D3DMATRIX wv = multiply(s.world[0], s.view);
  D3DMATRIX wvp = multiply(wv, s.projection);
  put_columns(c + cWvp, wvp, 4);
  put_columns(c + cWv, wv, 4);
  put_normal_rows(c + cNormal, wv);
  put_columns(c + cProjection, s.projection, 4);
  float tween;
  std::memcpy(&tween, &s.render[D3DRS_TWEENFACTOR], 4);
  put(c[cTween], tween, 0, 0, 0);
  // The matrices blending may read: 0..3, or every one of the palette by index.
  const DWORD mode = s.render[D3DRS_VERTEXBLEND];
  if (mode >= D3DVBF_1WEIGHTS && mode <= D3DVBF_3WEIGHTS)
    for (unsigned i = 0; i <= mode; ++i) put_blend_matrix(c + cBlend + kBlendMatrixSize * i, s, i);
  if (s.render[D3DRS_INDEXEDVERTEXBLENDENABLE] && mode != D3DVBF_DISABLE && mode != D3DVBF_TWEENING) {
    auto same = [](const D3DMATRIX &a, const D3DMATRIX &b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const bool view_kept = palette && palette->valid && same(palette->view, s.view);
    for (unsigned i = 0; i < kWorldMatrices; ++i) {
      if (view_kept && same(palette->world[i], s.world[i])) continue;
      put_blend_matrix(c + kBlendPalette + kBlendMatrixSize * i, s, i);
      if (palette) palette->world[i] = s.world[i];
    }
    if (palette) palette->view = s.view, palette->valid = true;
  }

  DWORD a = s.render[D3DRS_AMBIENT];
  put(c[cGlobalAmbient], ((a >> 16) & 255) / 255.0f, ((a >> 8) & 255) / 255.0f, (a & 255) / 255.0f,
      (a >> 24) / 255.0f);
  put(c[cDiffuse], s.material.Diffuse);
  put(c[cAmbient], s.material.Ambient);
  put(c[cSpecular], s.material.Specular);
  c[cSpecular][3] = s.material.Power;
  put(c[cEmissive], s.material.Emissive);
  for (unsigned i = 0; i < kStages; ++i) put_columns(c + cTexture + 4 * i, s.texture_transform[i], 4);
  auto state_float = [&](D3DRENDERSTATETYPE r) {
    float v;
    std::memcpy(&v, &s.render[r], sizeof v);
    return v;
  };
  put(c[cPoint], state_float(D3DRS_POINTSIZE), state_float(D3DRS_POINTSCALE_A), state_float(D3DRS_POINTSCALE_B),
      state_float(D3DRS_POINTSCALE_C));
  put(c[cPoint + 1], float(s.viewport.Height), 0, 0, 0);
  const D3DMATRIX &v = s.view;
  for_enabled_lights(s, [&](unsigned i, const D3DLIGHT9 &l) {
    float(*L)[4] = c + cLights + cLightSize * i;
    put(L[lDiffuse], l.Diffuse);
    put(L[lSpecular], l.Specular);
    put(L[lAmbient], l.Ambient);
    const D3DVECTOR &p = l.Position, &d = l.Direction;
    put(L[lPosition], p.x * v._11 + p.y * v._21 + p.z * v._31 + v._41, p.x * v._12 + p.y * v._22 + p.z * v._32 + v._42,
        p.x * v._13 + p.y * v._23 + p.z * v._33 + v._43, 1);
    float to_light[3] = {-(d.x * v._11 + d.y * v._21 + d.z * v._31), -(d.x * v._12 + d.y * v._22 + d.z * v._32),
                         -(d.x * v._13 + d.y * v._23 + d.z * v._33)};
    normalize3(to_light);
    put(L[lToLight], to_light[0], to_light[1], to_light[2], 0);
    put(L[lAttenuation], l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Range);
    float cos_theta = std::cos(l.Theta * 0.5f), cos_phi = std::cos(l.Phi * 0.5f);
    float span = cos_theta - cos_phi;
    put(L[lSpot], cos_theta, cos_phi, l.Falloff, span > 1e-6f ? 1.0f / span : 1e6f);
  });
}

void load_pixel_constants(const DeviceState &s, float (*c)[4]) {
  auto color = [](float *out, DWORD v) {
    put(out, ((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, (v >> 24) / 255.0f);
  };
  color(c[cFactor], s.render[D3DRS_TEXTUREFACTOR]);
  for (unsigned i = 0; i < kStages; ++i) color(c[cStageConstant + i], s.stage[i][D3DTSS_CONSTANT]);
  put(c[cNumbers], 0.5f, 4.0f, 0.0f, 1.0f);
  // The bump-map states are floats kept in the stage's DWORDs.
  auto as_float = [](DWORD bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  };
  for (unsigned i = 0; i < kStages; ++i) {
    const DWORD *t = s.stage[i];
    put(c[cBumpMatrix + i], as_float(t[D3DTSS_BUMPENVMAT00]), as_float(t[D3DTSS_BUMPENVMAT01]),
        as_float(t[D3DTSS_BUMPENVMAT10]), as_float(t[D3DTSS_BUMPENVMAT11]));
    put(c[cBumpLuminance + i], as_float(t[D3DTSS_BUMPENVLSCALE]), as_float(t[D3DTSS_BUMPENVLOFFSET]), 0, 0);
  }
}

}  // namespace mg::d3d9
