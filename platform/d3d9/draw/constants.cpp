// The programs' constant files and the samplers' state, derived when they change.
#include <cstring>

#include "draw_state.h"

namespace mg::d3d9 {

// The programs' constant files: the device's own for shaders, loaded from the
// fixed-function state otherwise.
void derive_vertex_constants(Pipeline::DrawState &f, const DeviceState &s) {
  if (s.vertex_shader) {
    f.vs_constants = {s.vs_f, kVsConstF, s.vs_i, kConstI, s.vs_b, kConstB};
  } else {
    load_vertex_constants(s, f.ff_vs, &f.ff_palette);
    f.vs_constants = {f.ff_vs, kVertexConstants, nullptr, 0, nullptr, 0};
  }
}

void derive_pixel_constants(Pipeline::DrawState &f, const DeviceState &s) {
  if (s.pixel_shader) {
    f.ps_constants = {f.ps_f, kPsConstF, f.ps_i, kConstI, f.ps_b, kConstB};
    // A model 1 program reads its c0..c7 and the stages' PROJECTED flags from a
    // file that each draw fills (stage_model1_constants).
    if (f.ps->program().reads_projected_stages) f.ps_constants = {f.ps_staged, kStagedConstants, nullptr, 0, nullptr, 0};
  } else {
    load_pixel_constants(s, f.ff_ps);
    f.ps_constants = {f.ff_ps, kPixelConstants, nullptr, 0, nullptr, 0};
  }
}

void derive_samplers(Pipeline::DrawState &f, const DeviceState &s) {
  for (unsigned i = 0; i < kSamplers; ++i) {
    f.samplers.texture[i] = s.textures[i];
    std::memcpy(f.samplers.state[i], s.sampler[i], sizeof s.sampler[i]);
    f.samplers.direct[i] = direct_texture(s.textures[i], s.sampler[i], f.samplers.levels[i]);
  }
  vertex_sampler_set(s, f.vertex_samplers);
}

void copy_pixel_constants(Pipeline::DrawState &f, const DeviceState &s) {
  if (!s.pixel_shader || f.ps->program().reads_projected_stages) return;
  std::memcpy(f.ps_f, s.ps_f, sizeof f.ps_f);
  std::memcpy(f.ps_i, s.ps_i, sizeof f.ps_i);
  std::memcpy(f.ps_b, s.ps_b, sizeof f.ps_b);
}

void stage_model1_constants(Pipeline::DrawState &f, const DeviceState &s) {
  if (!s.pixel_shader || !f.ps->program().reads_projected_stages) return;
  std::memcpy(f.ps_staged, s.ps_f, 8 * sizeof f.ps_staged[0]);
  for (unsigned i = 0; i < 4; ++i)
    f.ps_staged[shader::kProjectedStages][i] = s.stage[i][D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED ? 1.0f : 0.0f;
  // The bump-map states are floats kept in the stage's DWORDs.
  auto as_float = [](DWORD bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  };
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned e = 0; e < 4; ++e) f.ps_staged[shader::kBumpMatrices + i][e] = as_float(s.stage[i][D3DTSS_BUMPENVMAT00 + e]);
    f.ps_staged[shader::kBumpLuminance][i] = as_float(s.stage[i][D3DTSS_BUMPENVLSCALE]);
    f.ps_staged[shader::kBumpLuminance + 1][i] = as_float(s.stage[i][D3DTSS_BUMPENVLOFFSET]);
  }
}

}  // namespace mg::d3d9
