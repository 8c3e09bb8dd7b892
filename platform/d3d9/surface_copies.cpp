// The device's copies between surfaces and textures: UpdateSurface,
// UpdateTexture, GetRenderTargetData, GetFrontBufferData, StretchRect and
// ColorFill. Each first lands the recorded draws (pipeline.h), so that it reads
// finished pixels and comes before every later draw.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"

namespace mg::d3d9 {

static RECT whole(const Image &im) { return {0, 0, LONG(im.width), LONG(im.height)}; }

static bool inside(const RECT &r, const Image &im) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= im.width &&
         UINT(r.bottom) <= im.height;
}

// A surface of its own that is neither a render target nor a depth stencil.
static bool is_plain(const Surface *s) {
  return !s->container() && !(s->usage() & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
}

static bool same_size(const RECT &a, const RECT &b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// Colour between the two 32-bit formats: an X8R8G8B8 source gives opaque alpha.
static uint32_t alpha_fill(D3DFORMAT from) { return from == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0; }

// Whether a copy keeps the texels' bits (one format, or the two 8-bit ones
// with X8R8G8B8's alpha filled in) rather than converting each texel.
static bool keeps_bits(const Image &src, const Image &dst) {
  return src.format == dst.format || (is_bgra8_format(src.format) && is_bgra8_format(dst.format));
}

// The four values of src's texel at (x, y).
static void read_texel(const Image &src, LONG x, LONG y, float out[4]) {
  load_texel(src, size_t(y) * src.width + x, out);
}

// Copies a rectangle between formats, texel by texel through the four values.
static void convert_rect(const Image &src, const RECT &from, Image &dst, LONG dx, LONG dy) {
  for (LONG y = from.top; y < from.bottom; ++y)
    for (LONG x = from.left; x < from.right; ++x) {
      float v[4];
      read_texel(src, x, y, v);
      store_texel(dst, size_t(dy + y - from.top) * dst.width + size_t(dx + x - from.left), v);
    }
}

// A rectangle of a format wider than a word, to the same format: its bytes, then its values.
static void copy_wide(const Image &src, const RECT &from, Image &dst, LONG dx, LONG dy) {
  const size_t bytes = texel_bytes(src.format), w = size_t(from.right - from.left);
  const LONG rows = from.bottom - from.top;
  const bool upward = &src == &dst && dy > from.top;
  for (LONG i = 0; i < rows; ++i) {
    const LONG y = upward ? rows - 1 - i : i;
    const size_t s = size_t(from.top + y) * src.width + size_t(from.left), d = size_t(dy + y) * dst.width + size_t(dx);
    std::memmove(&dst.raw[d * bytes], &src.raw[s * bytes], w * bytes);
    std::memmove(&dst.wide[d * 4], &src.wide[s * 4], w * 4 * sizeof(float));
  }
}

// A compressed rectangle's blocks, the rectangle widened to its blocks' edges,
// to the same place in blocks of dst (dx and dy on block edges); then their texels.
static void copy_blocks(const Image &src, const RECT &from, Image &dst, LONG dx, LONG dy) {
  const unsigned bytes = block_bytes(src.format);
  const LONG bx0 = from.left / 4, by0 = from.top / 4, bx1 = (from.right + 3) / 4, by1 = (from.bottom + 3) / 4;
  for (LONG by = by0; by < by1; ++by)
    std::memmove(&dst.raw[size_t(dy / 4 + by - by0) * dst.block_pitch() + size_t(dx / 4) * bytes],
                 &src.raw[size_t(by) * src.block_pitch() + size_t(bx0) * bytes], size_t(bx1 - bx0) * bytes);
  const LONG x0 = dx - (from.left - bx0 * 4), y0 = dy - (from.top - by0 * 4);
  decode_blocks(dst, {x0, y0, std::min(LONG(dst.width), x0 + (bx1 - bx0) * 4),
                      std::min(LONG(dst.height), y0 + (by1 - by0) * 4)});
}

// Copies a rectangle without scaling; the rows run in the order that keeps an
// overlapping copy within one surface intact.
static void copy_rect(const Image &src, const RECT &from, Image &dst, LONG dx, LONG dy) {
  if (!keeps_bits(src, dst)) return convert_rect(src, from, dst, dx, dy);
  if (block_bytes(src.format)) return copy_blocks(src, from, dst, dx, dy);
  if (is_wide_format(src.format)) return copy_wide(src, from, dst, dx, dy);
  const size_t w = size_t(from.right - from.left);
  const uint32_t fill = alpha_fill(src.format) & (dst.format == D3DFMT_X8R8G8B8 ? 0 : ~0u);
  const LONG rows = from.bottom - from.top;
  const bool upward = &src == &dst && dy > from.top;
  for (LONG i = 0; i < rows; ++i) {
    const LONG y = upward ? rows - 1 - i : i;
    const uint32_t *s = src.color.data() + size_t(from.top + y) * src.width + from.left;
    uint32_t *d = dst.color.data() + size_t(dy + y) * dst.width + dx;
    std::memmove(d, s, w * 4);
    if (fill)
      for (size_t x = 0; x < w; ++x) d[x] |= fill;
  }
}

// scale_rect between formats other than the 8-bit ones: filtered in floats
// and encoded in the destination's format.
static void convert_scaled(const Image &src, const RECT &from, Image &dst, const RECT &to, bool linear) {
  const float sx = float(from.right - from.left) / float(to.right - to.left);
  const float sy = float(from.bottom - from.top) / float(to.bottom - to.top);
  auto texel = [&](LONG x, LONG y, float v[4]) {
    read_texel(src, std::clamp(x, from.left, from.right - 1), std::clamp(y, from.top, from.bottom - 1), v);
  };
  for (LONG y = to.top; y < to.bottom; ++y) {
    const float v = from.top + (float(y - to.top) + 0.5f) * sy;
    for (LONG x = to.left; x < to.right; ++x) {
      const float u = from.left + (float(x - to.left) + 0.5f) * sx;
      float c[4];
      if (!linear) {
        texel(LONG(u), LONG(v), c);
      } else {
        const float fu = u - 0.5f, fv = v - 0.5f;
        const LONG x0 = LONG(std::floor(fu)), y0 = LONG(std::floor(fv));
        const float a = fu - float(x0), b = fv - float(y0);
        float t[4][4];
        texel(x0, y0, t[0]), texel(x0 + 1, y0, t[1]), texel(x0, y0 + 1, t[2]), texel(x0 + 1, y0 + 1, t[3]);
        for (int k = 0; k < 4; ++k) {
          const float top = t[0][k] + (t[1][k] - t[0][k]) * a, bottom = t[2][k] + (t[3][k] - t[2][k]) * a;
          c[k] = top + (bottom - top) * b;
        }
      }
      store_texel(dst, size_t(y) * dst.width + size_t(x), c);
    }
  }
}

// Scales `from` of src onto `to` of dst, sampling at pixel centres: the
// nearest texel, or the four around the centre weighted by distance.
static void scale_rect(const Image &src, const RECT &from, Image &dst, const RECT &to, bool linear) {
  if (!(is_bgra8_format(src.format) && is_bgra8_format(dst.format))) return convert_scaled(src, from, dst, to, linear);
  const float sx = float(from.right - from.left) / float(to.right - to.left);
  const float sy = float(from.bottom - from.top) / float(to.bottom - to.top);
  const uint32_t fill = alpha_fill(src.format);
  auto texel = [&](LONG x, LONG y) {
    x = std::clamp(x, from.left, from.right - 1);
    y = std::clamp(y, from.top, from.bottom - 1);
    return src.color[size_t(y) * src.width + x] | fill;
  };
  for (LONG y = to.top; y < to.bottom; ++y) {
    uint32_t *d = dst.color.data() + size_t(y) * dst.width;
    const float v = from.top + (float(y - to.top) + 0.5f) * sy;
    for (LONG x = to.left; x < to.right; ++x) {
      const float u = from.left + (float(x - to.left) + 0.5f) * sx;
      if (!linear) {
        d[x] = texel(LONG(u), LONG(v));
        continue;
      }
      const float fu = u - 0.5f, fv = v - 0.5f;
      const LONG x0 = LONG(std::floor(fu)), y0 = LONG(std::floor(fv));
      const float a = fu - float(x0), b = fv - float(y0);
      const uint32_t c00 = texel(x0, y0), c10 = texel(x0 + 1, y0), c01 = texel(x0, y0 + 1),
                     c11 = texel(x0 + 1, y0 + 1);
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [shift](uint32_t c) { return float(c >> shift & 0xFF); };
        const float top = ch(c00) + (ch(c10) - ch(c00)) * a, bottom = ch(c01) + (ch(c11) - ch(c01)) * a;
        out |= uint32_t(top + (bottom - top) * b + 0.5f) << shift;  // halves round up
      }
      d[x] = out;
    }
  }
}

HRESULT Device::UpdateSurface(IDirect3DSurface9 *source, const RECT *source_rect, IDirect3DSurface9 *destination,
                              const POINT *dest_point) {
  ApiGuard guard(api_lock());
  finish_drawing();
  if (!source || !destination) return D3DERR_INVALIDCALL;
  Surface *src = impl(source), *dst = impl(destination);
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) {
    report("UpdateSurface: the source must be in system memory and the destination in the default pool");
    return D3DERR_INVALIDCALL;
  }
  const Image &a = src->image();
  Image &b = dst->image();
  if (a.depth || b.depth || a.format != b.format) {
    report("UpdateSurface: the surfaces must be colour surfaces of one format");
    return D3DERR_INVALIDCALL;
  }
  const RECT from = source_rect ? *source_rect : whole(a);
  const POINT at = dest_point ? *dest_point : POINT{0, 0};
  const RECT to = {at.x, at.y, at.x + (from.right - from.left), at.y + (from.bottom - from.top)};
  if (block_bytes(a.format) && (!inside(from, a) || !inside(to, b) || !on_block_edges(from, a) || !on_block_edges(to, b))) {
    report("UpdateSurface: compressed rectangles (%d,%d)-(%d,%d) to (%d,%d) must lie on the 4x4 blocks' edges",
           from.left, from.top, from.right, from.bottom, at.x, at.y);
    return D3DERR_INVALIDCALL;
  }
  if (!inside(from, a) || !inside(to, b)) {
    report("UpdateSurface: rectangle (%d,%d)-(%d,%d) to (%d,%d) is outside the surfaces", from.left, from.top,
           from.right, from.bottom, at.x, at.y);
    return D3DERR_INVALIDCALL;
  }
  copy_rect(a, from, b, to.left, to.top);
  if (dst->container()) dst->container()->mark_dirty(dst, &to);
  return D3D_OK;
}

// Copies a box between two images of one size and format, in place.
static void copy_box(const Image &src, const D3DBOX &b, Image &dst) {
  const size_t w = b.Right - b.Left;
  for (UINT z = b.Front; z < b.Back; ++z)
    for (UINT y = b.Top; y < b.Bottom; ++y) {
      const size_t at = (size_t(z) * src.height + y) * src.width + b.Left;
      std::memcpy(dst.color.data() + at, src.color.data() + at, w * 4);
    }
}

// The levels of two textures of one type match from the smallest up: the
// destination's are the source's last ones.
static bool levels_match(const BaseTexture &src, const BaseTexture &dst) {
  if (src.level_count() < dst.level_count()) {
    report("UpdateTexture: the source has %u levels, fewer than the destination's %u", src.level_count(),
           dst.level_count());
    return false;
  }
  const unsigned skip = src.level_count() - dst.level_count();
  for (unsigned i = 0; i < dst.level_count(); ++i) {
    const Image &a = src.level(skip + i), &b = dst.level(i);
    if (a.width != b.width || a.height != b.height || a.slices != b.slices) {
      report("UpdateTexture: source level %u is %ux%ux%u, destination level %u is %ux%ux%u", skip + i, a.width,
             a.height, a.slices, i, b.width, b.height, b.slices);
      return false;
    }
  }
  return true;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination) {
  ApiGuard guard(api_lock());
  finish_drawing();
  if (!source || !destination) return D3DERR_INVALIDCALL;
  BaseTexture *src = impl(source), *dst = impl(destination);
  if (src->type() != dst->type()) {
    report("UpdateTexture: the source and the destination are textures of different types");
    return D3DERR_INVALIDCALL;
  }
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT || src->format() != dst->format()) {
    report("UpdateTexture: needs a system-memory source and a default-pool destination of one format");
    return D3DERR_INVALIDCALL;
  }
  if ((src->usage() & D3DUSAGE_AUTOGENMIPMAP) && !(dst->usage() & D3DUSAGE_AUTOGENMIPMAP)) {
    report("UpdateTexture: a source that makes its own mipmaps needs a destination that does too");
    return D3DERR_INVALIDCALL;
  }
  if (!levels_match(*src, *dst)) return D3DERR_INVALIDCALL;
  // Only each face's dirty region is copied, scaled to each level and rounded outward.
  const unsigned skip = src->level_count() - dst->level_count();
  for (unsigned face = 0; face < src->face_count(); ++face) {
    const D3DBOX dirty = src->dirty(face);
    if (dirty.Left >= dirty.Right || dirty.Top >= dirty.Bottom || dirty.Front >= dirty.Back) continue;
    for (unsigned i = 0; i < dst->level_count(); ++i) {
      const unsigned shift = skip + i;
      Image &b = dst->level_image(i, face);
      const UINT round = (1u << shift) - 1;
      const D3DBOX r = {dirty.Left >> shift, dirty.Top >> shift, std::min((dirty.Right + round) >> shift, b.width),
                        std::min((dirty.Bottom + round) >> shift, b.height), dirty.Front >> shift,
                        std::min((dirty.Back + round) >> shift, b.slices)};
      if (r.Left < r.Right && r.Top < r.Bottom && r.Front < r.Back) copy_box(src->level(shift, face), r, b);
    }
  }
  src->clean();
  state_.changed |= kChangedTextures;
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9 *rt, IDirect3DSurface9 *dest) {
  ApiGuard guard(api_lock());
  finish_drawing();
  if (!rt || !dest) return D3DERR_INVALIDCALL;
  Surface *src = impl(rt), *dst = impl(dest);
  const Image &a = src->image();
  Image &b = dst->image();
  if (!(src->usage() & D3DUSAGE_RENDERTARGET) || dst->pool() != D3DPOOL_SYSTEMMEM || a.width != b.width ||
      a.height != b.height || a.format != b.format) {
    report("GetRenderTargetData: needs a render target and a system-memory surface of its size and format");
    return D3DERR_INVALIDCALL;
  }
  std::copy(a.color.begin(), a.color.end(), b.color.begin());
  return D3D_OK;
}

// The front buffer is the last frame presented, on a desktop of the display
// mode's size with the window's client area at its top left corner.
HRESULT Device::GetFrontBufferData(UINT swap_chain, IDirect3DSurface9 *dest) {
  ApiGuard guard(api_lock());
  if (!dest || swap_chain != 0) return D3DERR_INVALIDCALL;
  return copy_front_buffer(front_, back_buffer_->image(), dest);
}

HRESULT Device::copy_front_buffer(const LineVector<uint32_t> &front, const Image &back, IDirect3DSurface9 *dest) {
  if (!dest) return D3DERR_INVALIDCALL;
  finish_drawing();  // the front's pixels whole in memory
  Surface *dst = impl(dest);
  Image &b = dst->image();
  D3DDISPLAYMODE mode;
  d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  if (dst->pool() != D3DPOOL_SYSTEMMEM || b.format != D3DFMT_A8R8G8B8 || b.width != mode.Width ||
      b.height != mode.Height) {
    report("GetFrontBufferData: needs an A8R8G8B8 system-memory surface of the desktop's size, %ux%u",
           mode.Width, mode.Height);
    return D3DERR_INVALIDCALL;
  }
  std::fill(b.color.begin(), b.color.end(), 0xFF000000u);
  const UINT w = std::min(back.width, b.width), h = std::min(back.height, b.height);
  for (UINT y = 0; y < h; ++y) {
    const uint32_t *s = front.data() + size_t(y) * back.width;
    uint32_t *d = b.color.data() + size_t(y) * b.width;
    for (UINT x = 0; x < w; ++x) d[x] = s[x] | 0xFF000000u;
  }
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9 *source, const RECT *source_rect, IDirect3DSurface9 *destination,
                            const RECT *dest_rect, D3DTEXTUREFILTERTYPE filter) {
  ApiGuard guard(api_lock());
  finish_drawing();
  if (!source || !destination) return D3DERR_INVALIDCALL;
  Surface *src = impl(source), *dst = impl(destination);
  if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT) {
    report("StretchRect: both surfaces must be in the default pool");
    return D3DERR_INVALIDCALL;
  }
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) {
    report("StretchRect: filter %d is not NONE, POINT or LINEAR", int(filter));
    return D3DERR_INVALIDCALL;
  }
  const Image &a = src->image();
  Image &b = dst->image();
  const RECT from = source_rect ? *source_rect : whole(a), to = dest_rect ? *dest_rect : whole(b);
  if (!inside(from, a) || !inside(to, b)) {
    report("StretchRect: rectangle (%d,%d)-(%d,%d) or (%d,%d)-(%d,%d) is outside its surface", from.left,
           from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom);
    return D3DERR_INVALIDCALL;
  }
  if (a.depth || b.depth) {
    // Depth and stencil: whole plain surfaces of one size and format, outside a scene.
    if (!a.depth || !b.depth || src->container() || dst->container() || a.format != b.format ||
        a.width != b.width || a.height != b.height || !same_size(from, whole(a)) || from.left || from.top ||
        to.left || to.top || !same_size(to, whole(b)) || in_scene_) {
      report("StretchRect: depth-stencil surfaces are copied whole, between equal surfaces, outside a scene");
      return D3DERR_INVALIDCALL;
    }
    if (src != dst) {
      std::copy(a.z.begin(), a.z.end(), b.z.begin());
      std::copy(a.stencil.begin(), a.stencil.end(), b.stencil.begin());
    }
    return D3D_OK;
  }
  const bool stretch = !same_size(from, to);
  // The destination is a render target (a surface or a texture's level), or a
  // plain surface that receives a plain surface's pixels unscaled.
  const bool to_target = dst->usage() & D3DUSAGE_RENDERTARGET;
  if (!to_target && !(is_plain(dst) && is_plain(src) && !stretch)) {
    report("StretchRect: the destination must be a render target, or a plain surface copied from one unscaled");
    return D3DERR_INVALIDCALL;
  }
  if (src == dst && stretch) {
    report("StretchRect: a surface cannot be stretched onto itself");
    return D3DERR_INVALIDCALL;
  }
  if (block_bytes(a.format) || block_bytes(b.format)) {
    report("StretchRect: compressed surfaces are copied by UpdateSurface and UpdateTexture, not StretchRect");
    return D3DERR_INVALIDCALL;
  }
  if ((is_bump_format(a.format) || is_bump_format(b.format)) && (a.format != b.format || stretch)) {
    report("StretchRect: bump-map surfaces are copied unscaled to one of their own format");
    return D3DERR_INVALIDCALL;
  }
  if (stretch) scale_rect(a, from, b, to, filter == D3DTEXF_LINEAR);
  else copy_rect(a, from, b, to.left, to.top);
  if (dst->container()) state_.changed |= kChangedTextures;
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) {
  ApiGuard guard(api_lock());
  finish_drawing();
  if (!surface) return D3DERR_INVALIDCALL;
  Surface *s = impl(surface);
  Image &im = s->image();
  if (s->pool() != D3DPOOL_DEFAULT || im.depth || !((s->usage() & D3DUSAGE_RENDERTARGET) || is_plain(s))) {
    report("ColorFill: needs a render target or a plain surface in the default pool");
    return D3DERR_INVALIDCALL;
  }
  if (block_bytes(im.format)) {
    report("ColorFill: a compressed surface is not filled");
    return D3DERR_INVALIDCALL;
  }
  if (is_bump_format(im.format)) {
    report("ColorFill: a bump-map surface holds no colour to fill");
    return D3DERR_INVALIDCALL;
  }
  const RECT r = rect ? *rect : whole(im);
  if (!inside(r, im)) {
    report("ColorFill: rectangle (%d,%d)-(%d,%d) is outside the %ux%u surface", r.left, r.top, r.right, r.bottom,
           im.width, im.height);
    return D3DERR_INVALIDCALL;
  }
  if (is_bgra8_format(im.format)) {
    if (!format_has_alpha(im.format)) color |= 0xFF000000u;
  } else {
    // The colour in the surface's format: its four values over 255, encoded.
    const float v[4] = {float((color >> 16) & 255) / 255.0f, float((color >> 8) & 255) / 255.0f,
                        float(color & 255) / 255.0f, float(color >> 24) / 255.0f};
    if (is_wide_format(im.format)) {
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) store_texel(im, size_t(y) * im.width + size_t(x), v);
      if (s->container()) state_.changed |= kChangedTextures;
      return D3D_OK;
    }
    color = encode_texel(*format_info(im.format), v);
  }
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint32_t *d = im.color.data() + size_t(y) * im.width;
    std::fill(d + r.left, d + r.right, color);
  }
  if (s->container()) state_.changed |= kChangedTextures;
  return D3D_OK;
}

}  // namespace mg::d3d9
