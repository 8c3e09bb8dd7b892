// Linkage: where each vertex program input is fetched from, and which vertex
// program output feeds each pixel program input.
#include <algorithm>
#include <iterator>

#include "draw_state.h"

namespace mg::d3d9 {

using shader::Usage;

static bool same_semantic(const shader::Semantic &a, const shader::Semantic &b) {
  return a.usage == b.usage && a.usage_index == b.usage_index;
}

// The components that the first n selectors of a swizzle name.
static uint8_t selected(uint8_t swizzle, unsigned n) {
  uint8_t m = 0;
  for (unsigned i = 0; i < n; ++i) m |= uint8_t(1u << (swizzle >> 2 * i & 3));
  return m;
}

// The components of each input slot that the pixel program can read: those
// its operands select, except that a texture read takes of its coordinate
// only what the bound texture's kind uses (u, v of a 2D texture; u, v, w of a
// cube or volume), unless it projects, biases or picks the level by the
// fourth. A model 1 program, or a relative read of the inputs, reads all.
static void pixel_input_reads(const shader::Program &pp, const DeviceState &s, uint8_t (&reads)[kMaxSlots]) {
  using shader::Opcode;
  using shader::RegFile;
  std::fill(std::begin(reads), std::end(reads), uint8_t(0));
  bool all = pp.major < 2;
  for (const shader::Instruction &ins : pp.code) {
    for (unsigned i = 0; i < ins.src_count && i < 4; ++i) {
      const shader::Src &src = ins.src[i];
      if (src.file != RegFile::input) continue;
      if (src.relative || src.index >= kMaxSlots) {
        all = true;
        continue;
      }
      unsigned n = 4;
      const bool coordinate = i == 0 && (ins.op == Opcode::texldd ||
                                         (ins.op == Opcode::texld && !(ins.control & (shader::kTexldProject | shader::kTexldBias))));
      if (coordinate && ins.src[1].file == RegFile::sampler && ins.src[1].index < kSamplers) {
        const BaseTexture *t = s.textures[ins.src[1].index];
        const D3DRESOURCETYPE type = t ? t->type() : D3DRTYPE_TEXTURE;
        n = type == D3DRTYPE_CUBETEXTURE || type == D3DRTYPE_VOLUMETEXTURE ? 3 : 2;
      }
      reads[src.index] |= selected(src.swizzle, n);
    }
  }
  if (all) std::fill(std::begin(reads), std::end(reads), uint8_t(0xF));
}

// Vertex fetch by semantic, and the vertex program's outputs linked to the pixel program's inputs.
void link_programs(Pipeline::DrawState &f, const DeviceState &s) {
  const VertexInput &input = f.input;
  const shader::Program &vp = f.vs->program();
  const shader::Program &pp = f.ps->program();
  f.fetch_count = 0;
  for (const shader::Semantic &in : vp.inputs) {
    Fetch fe;
    fe.slot = in.slot;
    if (const D3DVERTEXELEMENT9 *e = input.find(BYTE(in.usage), in.usage_index)) {
      fe.stream = e->Stream;
      fe.type = e->Type;
      fe.offset = e->Offset;
      fe.read = lane_reader(e->Type);
    }
    if (f.fetch_count < kMaxSlots) f.fetch[f.fetch_count++] = fe;
  }
  f.position_slot = f.psize_slot = -1;
  for (const shader::Semantic &o : vp.outputs) {
    if (o.usage == Usage::position && o.usage_index == 0) f.position_slot = o.slot;
    if (o.usage == Usage::psize && o.usage_index == 0) {
      f.psize_slot = o.slot;
      f.psize_component = o.mask ? unsigned(__builtin_ctz(o.mask)) : 0u;
    }
  }

  f.nvar = 0;
  f.wraps = false;
  f.vpos_slot = f.face_slot = -1;
  const bool flat = s.render[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  for (const shader::Semantic &in : pp.inputs) {
    if (in.usage == Usage::position) { f.vpos_slot = in.slot; continue; }
    if (in.usage == Usage::face) { f.face_slot = in.slot; continue; }
    if (f.nvar == kMaxVaryings) break;
    Varying v;
    v.ps_slot = in.slot;
    v.mask = in.mask ? in.mask : 0xF;
    v.flat = flat && in.usage == Usage::color;
    // Colours of shader models 1 and 2 are clamped to [0, 1]; a colour that the
    // vertex program does not write reads 1.
    const bool color = in.usage == Usage::color;
    v.clamp = color && s.vertex_shader && vp.major < 3;
    v.unwritten = color ? 1.0f : 0.0f;
    v.texcoord = in.usage == Usage::texcoord;
    if (v.texcoord && in.usage_index < 16) {
      const unsigned n = in.usage_index;
      v.wrap = uint8_t(s.render[n < 8 ? D3DRS_WRAP0 + n : D3DRS_WRAP8 + (n - 8)] & v.mask & 0xF);
      f.wraps |= v.wrap != 0;
    }
    for (const shader::Semantic &o : vp.outputs)
      if (same_semantic(o, in)) v.vs_slot = o.slot;
    f.var[f.nvar++] = v;
  }
  const unsigned program_varyings = f.nvar;
  link_fog(f, s);
  uint8_t reads[kMaxSlots];
  pixel_input_reads(pp, s, reads);
  f.psize_at = 4 + 4 * f.nvar;
  f.vstride = f.psize_at + (f.psize_slot >= 0 ? 1 : 0);
  // The components interpolated: those of each varying that the program reads
  // (the fog factor's, which the pipeline reads, all).
  f.interpolated_count = 0;
  for (unsigned k = 0; k < f.nvar; ++k)
    for (unsigned c = 0; c < 4; ++c)
      if (f.var[k].mask >> c & 1 && (k >= program_varyings || reads[f.var[k].ps_slot] >> c & 1)) {
        // Planes: z and 1/w first, then four per varying, three values each.
        Interpolated &in = f.interpolated[f.interpolated_count++];
        in.plane = uint16_t(6 + 3 * (4 * k + c));
        in.slot = uint8_t(f.var[k].ps_slot);
        in.component = uint8_t(c);
      }
  f.color_out = f.depth_out = -1;
  for (const shader::Semantic &o : pp.outputs) {
    if (o.usage == Usage::color && o.usage_index == 0) f.color_out = o.slot;
    if (o.usage == Usage::depth && o.usage_index == 0) f.depth_out = o.slot;
  }
}

}  // namespace mg::d3d9
