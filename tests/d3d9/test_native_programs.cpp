// The device's fixed-function programs as native code: the viewer's kinds of
// draw (a lit, textured, specular scene; unlit colours; a textured screen
// quad), and vertex blending and tweening, each have machine code that
// computes the interpreter's values, bit for bit.
#include <gtest/gtest.h>

#include <string>

#include "../shader/native_agreement.h"
#include "d3d9/fixed_function.h"
#include "d3d9/vertex_input.h"

namespace {

using mg::d3d9::DeviceState;

struct FixedCase {
  const char *name;
  DWORD fvf;
  bool lighting, specular, textured;
  DWORD vertex_blend = D3DVBF_DISABLE;
  BOOL indexed = FALSE;
  const D3DVERTEXELEMENT9 *elements = nullptr;  // in place of the FVF, up to D3DDECL_END
  bool point_scale = false;
};

const D3DVERTEXELEMENT9 kTweened[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                      {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1},
                                      {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 1},
                                      D3DDECL_END()};

mg::d3d9::VertexInput input_of(const FixedCase &k) {
  if (!k.elements) return mg::d3d9::fvf_input(k.fvf);
  mg::d3d9::VertexInput in;
  in.valid = true;
  while (k.elements[in.count].Stream != 0xFF) {
    in.elements[in.count] = k.elements[in.count];
    ++in.count;
  }
  return in;
}

void PrintTo(const FixedCase &k, std::ostream *os) { *os << k.name; }

const FixedCase kFixed[] = {
    {"lit_textured_specular_scene", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, true, true, true},
    {"unlit_vertex_colours", D3DFVF_XYZ | D3DFVF_DIFFUSE, false, false, false},
    {"textured_screen_quad", D3DFVF_XYZRHW | D3DFVF_TEX1, false, false, true},
    {"blended_by_three_weights", D3DFVF_XYZB3 | D3DFVF_NORMAL | D3DFVF_TEX1, true, true, true, D3DVBF_3WEIGHTS},
    {"blended_by_indices", D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, true, false, false,
     D3DVBF_2WEIGHTS, TRUE},
    {"blended_by_colour_indices", D3DFVF_XYZB2 | D3DFVF_LASTBETA_D3DCOLOR | D3DFVF_NORMAL, true, false, false,
     D3DVBF_1WEIGHTS, TRUE},
    {"tweened", 0, true, true, false, D3DVBF_TWEENING, FALSE, kTweened},
    {"points_scaled_by_distance", D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE, false, false, false, D3DVBF_DISABLE, FALSE, nullptr, true},
};

DeviceState viewer_like_state(const FixedCase &k) {
  DeviceState s;
  s.render[D3DRS_LIGHTING] = k.lighting;
  s.render[D3DRS_SPECULARENABLE] = k.specular;
  s.render[D3DRS_POINTSCALEENABLE] = k.point_scale;
  s.render[D3DRS_NORMALIZENORMALS] = TRUE;
  s.render[D3DRS_COLORVERTEX] = TRUE;
  s.render[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  s.render[D3DRS_VERTEXBLEND] = k.vertex_blend;
  s.render[D3DRS_INDEXEDVERTEXBLENDENABLE] = k.indexed;
  s.render[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  for (D3DLIGHTTYPE type : {D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, D3DLIGHT_SPOT}) {
    mg::d3d9::Light l;
    l.light.Type = type;
    l.enabled = l.set = true;
    s.lights.push_back(l);
  }
  DWORD *stage = s.stage[0];
  stage[D3DTSS_COLOROP] = k.textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
  stage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  stage[D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  stage[D3DTSS_ALPHAOP] = k.textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
  stage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  stage[D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  s.stage[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
  // The key asks only whether a texture is bound.
  static char bound;
  if (k.textured) s.textures[0] = reinterpret_cast<mg::d3d9::BaseTexture *>(&bound);
  return s;
}

using NativeFixedFunction = nativetest::NativeTable<FixedCase>;

TEST_P(NativeFixedFunction, ProgramsAgreeWithTheInterpreter) {
  const FixedCase &k = GetParam();
  DeviceState s = viewer_like_state(k);
  std::string error;
  mg::shader::Program vs, ps;
  ASSERT_TRUE(mg::d3d9::build_vertex_program(mg::d3d9::vertex_key(s, input_of(k)), &vs, &error)) << error;
  ASSERT_TRUE(mg::d3d9::build_pixel_program(mg::d3d9::pixel_key(s), &ps, &error)) << error;
  EXPECT_TRUE(mg::shader::Executable(vs).has_native());
  EXPECT_TRUE(mg::shader::Executable(ps).has_native());
  nativetest::expect_native_agrees(vs, 0x7D, 24);
  nativetest::expect_native_agrees(ps, 0xFF, 24);
}

INSTANTIATE_TEST_SUITE_P(ViewerDraws, NativeFixedFunction, ::testing::ValuesIn(kFixed),
                         [](const auto &i) { return std::string(i.param.name); });

// The bump-map stages: stage 1 reads at coordinates that stage 0's texel
// moves, projected, scaled by its luminance; stage 2 after a plain BUMPENVMAP.
TEST(NativeFixedFunctionStages, BumpMapStagesAgreeWithTheInterpreter) {
  if (!mg::shader::isa_available(mg::shader::Isa::avx2)) GTEST_SKIP() << "native code needs AVX2";
  DeviceState s;
  alignas(64) static unsigned char bound[512];  // the key asks only whether a texture is bound
  const DWORD ops[4] = {D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_BUMPENVMAP, D3DTOP_ADD, D3DTOP_DISABLE};
  for (unsigned i = 0; i < 4; ++i) {
    DWORD *t = s.stage[i];
    t[D3DTSS_COLOROP] = ops[i];
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i < 3 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = i;
    if (i < 3) s.textures[i] = reinterpret_cast<mg::d3d9::Texture *>(bound);
  }
  s.stage[1][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
  std::string error;
  mg::shader::Program ps;
  ASSERT_TRUE(mg::d3d9::build_pixel_program(mg::d3d9::pixel_key(s), &ps, &error)) << error;
  EXPECT_TRUE(mg::shader::Executable(ps).has_native());
  nativetest::expect_native_agrees(ps, 0xFF, 24);
  mg::shader::set_native(true);
}

}  // namespace
