// The target, the viewport and its scissor, and the output-merge record.
#include <algorithm>
#include <cstring>

#include "draw_state.h"

namespace mg::d3d9 {

// Which code merges a target's pixels: one of the common blends of colour and
// alpha alike by addition with every channel written, or the general one.
static Blend blend_kind(const Merge &m, const ColorTarget &t) {
  const bool plain = t.write_mask == 0xF && !t.srgb;
  if (!m.blend) return plain ? Blend::off : Blend::general;
  const bool uniform = m.src == m.src_a && m.dst == m.dst_a && m.op == D3DBLENDOP_ADD && m.op_a == D3DBLENDOP_ADD;
  if (!uniform || !plain) return Blend::general;
  if (m.src == D3DBLEND_SRCALPHA && m.dst == D3DBLEND_ONE) return Blend::src_alpha_one;
  if (m.src == D3DBLEND_SRCALPHA && m.dst == D3DBLEND_INVSRCALPHA) return Blend::src_alpha_inv_src_alpha;
  if (m.src == D3DBLEND_ONE && m.dst == D3DBLEND_ONE) return Blend::one_one;
  return Blend::general;
}

// Targets drawn together are of one size: say which one is not.
bool same_size_targets(const DeviceState &s) {
  const Image &first = s.render_targets[0]->image();
  for (unsigned i = 1; i < kRenderTargets; ++i) {
    if (!s.render_targets[i]) continue;
    const Image &im = s.render_targets[i]->image();
    if (im.width != first.width || im.height != first.height) {
      report("draw: render target %u is %ux%u but render target 0 is %ux%u; targets drawn together are of one size",
             i, im.width, im.height, first.width, first.height);
      return false;
    }
  }
  return true;
}

// The bound targets that the pixel program writes, each with its output and
// write mask.
static void derive_targets(Pipeline::DrawState &f, const DeviceState &s) {
  static constexpr D3DRENDERSTATETYPE kWriteMask[kRenderTargets] = {
      D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
  f.target_count = 0;
  for (unsigned i = 0; i < kRenderTargets; ++i) {
    if (!s.render_targets[i]) continue;
    for (const shader::Semantic &o : f.ps->program().outputs) {
      if (o.usage != shader::Usage::color || o.usage_index != i) continue;
      Image &im = s.render_targets[i]->image();
      ColorTarget &t = f.targets[f.target_count++];
      t.color = im.color.data();
      t.slot = o.slot;
      t.write_mask = s.render[kWriteMask[i]] & 0xF;
      t.alpha = format_has_alpha(im.format);
      t.srgb = s.render[D3DRS_SRGBWRITEENABLE] && format_writes_srgb(im.format);
    }
  }
}

// The target, viewport and scissor, and the output-merge record.
void derive_merge_state(Pipeline::DrawState &f, const DeviceState &s) {
  Image &rt = s.render_targets[0]->image();
  f.width = rt.width;
  f.height = rt.height;
  derive_targets(f, s);
  const D3DVIEWPORT9 &v = s.viewport;
  f.vp_x = float(v.X), f.vp_y = float(v.Y), f.vp_w = float(v.Width), f.vp_h = float(v.Height);
  f.vp_minz = v.MinZ, f.vp_maxz = v.MaxZ;
  f.sx0 = int(std::min<DWORD>(v.X, rt.width));
  f.sy0 = int(std::min<DWORD>(v.Y, rt.height));
  f.sx1 = int(std::min<uint64_t>(uint64_t(v.X) + v.Width, rt.width));
  f.sy1 = int(std::min<uint64_t>(uint64_t(v.Y) + v.Height, rt.height));
  if (s.render[D3DRS_SCISSORTESTENABLE]) {
    const RECT &r = s.scissor;
    f.sx0 = std::max<int>(f.sx0, std::clamp<LONG>(r.left, 0, LONG(rt.width)));
    f.sy0 = std::max<int>(f.sy0, std::clamp<LONG>(r.top, 0, LONG(rt.height)));
    f.sx1 = std::min<int>(f.sx1, std::clamp<LONG>(r.right, 0, LONG(rt.width)));
    f.sy1 = std::min<int>(f.sy1, std::clamp<LONG>(r.bottom, 0, LONG(rt.height)));
  }
  f.depth = nullptr;
  f.stencil = nullptr;
  Merge &m = f.merge;
  m.z_test = s.render[D3DRS_ZENABLE] != D3DZB_FALSE && s.depth_stencil;
  m.stencil = s.render[D3DRS_STENCILENABLE] && s.depth_stencil && !s.depth_stencil->image().stencil.empty();
  if (m.z_test || m.stencil) {
    Image &ds = s.depth_stencil->image();
    f.depth = ds.z.data();
    f.stencil = m.stencil ? ds.stencil.data() : nullptr;
    f.depth_width = ds.width;
    f.depth_height = ds.height;
    f.sx1 = std::min(f.sx1, int(ds.width));
    f.sy1 = std::min(f.sy1, int(ds.height));
  }
  if (m.stencil) {
    const DWORD *r = s.render;
    m.two_sided = r[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    m.s_func[0] = r[D3DRS_STENCILFUNC], m.s_func[1] = r[D3DRS_CCW_STENCILFUNC];
    m.s_fail[0] = r[D3DRS_STENCILFAIL], m.s_fail[1] = r[D3DRS_CCW_STENCILFAIL];
    m.s_zfail[0] = r[D3DRS_STENCILZFAIL], m.s_zfail[1] = r[D3DRS_CCW_STENCILZFAIL];
    m.s_pass[0] = r[D3DRS_STENCILPASS], m.s_pass[1] = r[D3DRS_CCW_STENCILPASS];
    m.s_ref = uint8_t(r[D3DRS_STENCILREF]);
    m.s_mask = uint8_t(r[D3DRS_STENCILMASK]);
    m.s_write = uint8_t(r[D3DRS_STENCILWRITEMASK]);
  }
  std::memcpy(&m.depth_bias, &s.render[D3DRS_DEPTHBIAS], sizeof m.depth_bias);
  std::memcpy(&m.slope_scale, &s.render[D3DRS_SLOPESCALEDEPTHBIAS], sizeof m.slope_scale);
  if (!(m.depth_bias == m.depth_bias)) m.depth_bias = 0.0f;  // a NaN bias counts as none
  if (!(m.slope_scale == m.slope_scale)) m.slope_scale = 0.0f;
  m.depth_biased = m.depth_bias != 0.0f || m.slope_scale != 0.0f;
  m.z_write = s.render[D3DRS_ZWRITEENABLE] != 0;
  m.z_func = s.render[D3DRS_ZFUNC];
  m.alpha_func = s.render[D3DRS_ALPHAFUNC];
  // A test that always passes is no test: it neither costs a comparison nor holds the depth test back.
  m.alpha_test = s.render[D3DRS_ALPHATESTENABLE] != 0 && m.alpha_func != D3DCMP_ALWAYS;
  m.alpha_ref = int(s.render[D3DRS_ALPHAREF] & 0xFF);
  m.blend = s.render[D3DRS_ALPHABLENDENABLE] != 0;
  m.src = s.render[D3DRS_SRCBLEND];
  m.dst = s.render[D3DRS_DESTBLEND];
  m.op = s.render[D3DRS_BLENDOP];
  bool separate = s.render[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  m.src_a = separate ? s.render[D3DRS_SRCBLENDALPHA] : m.src;
  m.dst_a = separate ? s.render[D3DRS_DESTBLENDALPHA] : m.dst;
  m.op_a = separate ? s.render[D3DRS_BLENDOPALPHA] : m.op;
  DWORD bf = s.render[D3DRS_BLENDFACTOR];
  m.factor[0] = float((bf >> 16) & 255) / 255.0f;
  m.factor[1] = float((bf >> 8) & 255) / 255.0f;
  m.factor[2] = float(bf & 255) / 255.0f;
  m.factor[3] = float(bf >> 24) / 255.0f;
  for (unsigned i = 0; i < f.target_count; ++i) f.targets[i].blend = blend_kind(m, f.targets[i]);
  const shader::Program &pp = f.ps->program();
  m.early_z = !m.alpha_test && !pp.uses_texkill && !pp.writes_depth;
}

}  // namespace mg::d3d9
