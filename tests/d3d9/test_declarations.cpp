// Vertex declarations: elements of every type read from several streams, by
// fixed function and by shader programs, instancing by stream frequency, and
// the checks CreateVertexDeclaration makes.
#include <cstring>

#include "../shader/asm.h"
#include "d3d9/shader/executor.h"
#include "d3d9/vertex_input.h"
#include "fixture.h"

using namespace tok;

namespace {

// Most tests here turn a vertex-input rule into something a single pixel can show: they fill
// managed buffers through Lock, describe the layout with a declaration or an FVF code, bind the
// streams, draw, and compare Pixel results with known colours. The lane-reader test needs no
// device and holds the reader of eight vertices against the reader of one element, bit for bit.
// The remaining tests look at return codes and at the state the device gives back. Device state
// carries over from one case to the next inside a test, so cases set what they depend on again and
// unbind streams before releasing their buffers.
const D3DVERTEXELEMENT9 kEnd = D3DDECL_END();

// The whole target in clip space, as a strip.
const float kQuad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};

// Moves the sign from bit 31 to bit 15, rebases the exponent from bias 127 to bias 15 (hence 112)
// and keeps the top ten mantissa bits. 0.75f is 0x3F400000: exponent 126 becomes 14, the mantissa
// gives 0x200, and the result is 0x3A00. The argument must be a normal number in the half range,
// and mantissa bits below the top ten are dropped without rounding; zero has no place here, since
// its exponent field would wrap.
uint16_t Half(float f) {  // exact for the values used here
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return uint16_t(((b >> 16) & 0x8000) | ((((b >> 23) & 0xFF) - 112) << 10) | ((b >> 13) & 0x3FF));
}

// Each declaration type widened to four floats as the reference defines it,
// seen through COLOR0 on stream 1 while the positions come from stream 0.
TEST_F(DeviceTest, DeclarationTypesWidenAsDefinedAcrossStreams) {
  // One declaration type with the raw bytes of a single element. The same bytes go to all four
  // vertices, so the quad has one flat colour and no interpolation affects the pixel read back.
  struct Case {
    const char *name;
    BYTE type;
    std::vector<uint8_t> bytes;  // one vertex's colour element
    D3DCOLOR expected;
  };
  // Copies the value's memory as it lies, so the vector owns its bytes and its length doubles as
  // the element's size when the stride is worked out.
  auto bytes_of = [](const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // Most sources below encode about (0.2, 0.4, 0.6, 1), because 0.2 * 255 = 51 = 0x33, 0.4 gives
  // 0x66 and 0.6 gives 0x99. Types that differ only in scale can then share the expected colour
  // 0xFF336699.
  const float f4[4] = {0.2f, 0.4f, 0.6f, 1.0f}, f1 = 1.0f;
  // Signed steps do not hit 0.2 exactly: 6553 / 32767 * 255 is about 50.998, which is one reason
  // the pixel is compared with a tolerance.
  const int16_t s4n[4] = {6553, 13107, 19660, 32767};
  const uint16_t u4n[4] = {13107, 26214, 39321, 65535};
  // 0.25 * 255 = 63.75 and 0.75 * 255 = 191.25, which round to the 0x40 and 0xBF of the expected
  // colour.
  const uint16_t h4[4] = {Half(0.25f), Half(0.5f), Half(0.75f), Half(1.0f)};
  // Both pack x in the low ten bits, then y, then z. UDEC3 is not normalized, so it uses the
  // integers 1, 0, 1 to reach full red and blue. DEC3N divides by 511: 102 / 511 * 255 is about
  // 50.9, near 0x33. Neither takes w from the packed value, and the expected alpha is 1.
  const uint32_t udec3 = 1u | 0u << 10 | 1u << 20, dec3n = 102u | 204u << 10 | 307u << 20;
  const D3DCOLOR argb = 0x80336699;
  const uint8_t ubyte4n[4] = {0x33, 0x66, 0x99, 0xFF};
  const Case cases[] = {
      {"D3DCOLOR read as (R, G, B, A)", D3DDECLTYPE_D3DCOLOR, bytes_of(&argb, 4), 0xFF336699},
      {"FLOAT4 as it is", D3DDECLTYPE_FLOAT4, bytes_of(f4, 16), 0xFF336699},
      {"FLOAT1 widened to (x, 0, 0, 1)", D3DDECLTYPE_FLOAT1, bytes_of(&f1, 4), 0xFFFF0000},
      {"UBYTE4N divided by 255", D3DDECLTYPE_UBYTE4N, bytes_of(ubyte4n, 4), 0xFF336699},
      {"SHORT4N divided by 32767", D3DDECLTYPE_SHORT4N, bytes_of(s4n, 8), 0xFF336699},
      {"USHORT4N divided by 65535", D3DDECLTYPE_USHORT4N, bytes_of(u4n, 8), 0xFF336699},
      {"UDEC3 widened to (x, y, z, 1)", D3DDECLTYPE_UDEC3, bytes_of(&udec3, 4), 0xFFFF00FF},
      {"DEC3N divided by 511", D3DDECLTYPE_DEC3N, bytes_of(&dec3n, 4), 0xFF336699},
      {"FLOAT16_4 as halves", D3DDECLTYPE_FLOAT16_4, bytes_of(h4, 8), 0xFF4080BF},
  };
  IDirect3DVertexBuffer9 *positions = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof kQuad, 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
  void *p = nullptr;
  ASSERT_EQ(positions->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, kQuad, sizeof kQuad);
  positions->Unlock();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The padding makes the element's offset matter: a fetch that ignored it would read the wrong
    // bytes. A D3DCOLOR case has a stride of 8, a FLOAT4 case a stride of 20.
    const UINT stride = UINT(c.bytes.size()) + 4;  // four bytes of padding before each colour
    IDirect3DVertexBuffer9 *colors = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * stride, 0, 0, D3DPOOL_MANAGED, &colors, nullptr), D3D_OK);
    ASSERT_EQ(colors->Lock(0, 0, &p, 0), D3D_OK);
    for (int i = 0; i < 4; ++i) std::memcpy(static_cast<uint8_t *>(p) + i * stride + 4, c.bytes.data(), c.bytes.size());
    colors->Unlock();
    // The colour's offset of 4 must match the padding written into the buffer above.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          {1, 4, c.type, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}, kEnd};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetVertexDeclaration(decl);
    device_->SetStreamSource(0, positions, 0, 12);
    device_->SetStreamSource(1, colors, 0, stride);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ExpectColorNear(Pixel(8, 8), c.expected);
    // Stream 1 and the declaration are unbound before their objects are released, so the device is
    // not left pointing at them when the next case starts. Stream 0 stays in use across the cases
    // and is cleared after the loop.
    device_->SetStreamSource(1, nullptr, 0, 0);
    device_->SetVertexDeclaration(nullptr);
    decl->Release();
    colors->Release();
  }
  device_->SetStreamSource(0, nullptr, 0, 0);
  positions->Release();
}

// Every type's reader of eight vertices reads what read_element reads, lane by
// lane, at any stride and offset; the lanes past the count read (0, 0, 0, 1).
TEST(LaneReaders, ReadEveryTypeAsItsElementsOneByOne) {
  // Large enough for the widest layout: with stride 40 and offset 12 the eighth element starts at
  // 292, and a 16-byte FLOAT4 there ends at 308 of the 336 bytes.
  uint8_t bytes[8 * 40 + 16];
  // 37 is odd, so the pattern runs through all 256 byte values before repeating, and a read from a
  // wrong address is likely to give a different value.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 37 + 11);
  // Full batches at a tight and at a wide stride, then partial ones of three and one. At a stride
  // of 4 the wider types overlap their neighbours, which is harmless because the bytes are only
  // read.
  const struct {
    unsigned stride, offset, count;
  } layouts[] = {{16, 0, 8}, {40, 12, 8}, {20, 4, 3}, {4, 0, 1}};
  for (BYTE type = 0; type < D3DDECLTYPE_UNUSED; ++type)
    for (const auto &l : layouts) {
      SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", stride " << l.stride << ", count " << l.count);
      const uint8_t *at[8];
      // All eight pointers are set even when count is smaller, and all of them stay inside the
      // buffer.
      for (unsigned i = 0; i < 8; ++i) at[i] = bytes + i * l.stride + l.offset;
      mg::shader::Lanes lanes;
      // Starts every lane from a pattern that is neither 0 nor 1, so a lane the reader fails to
      // write cannot pass for the default (0, 0, 0, 1).
      std::memset(&lanes, 0xFF, sizeof lanes);
      const mg::d3d9::LaneReader read = mg::d3d9::lane_reader(type);
      ASSERT_NE(read, nullptr);
      read(at, l.count, lanes);
      for (unsigned i = 0; i < 8; ++i) {
        float want[4] = {0, 0, 0, 1};
        if (i < l.count) mg::d3d9::read_element(type, at[i], want);
        for (int c = 0; c < 4; ++c) {
          // Compared as bits because the byte pattern can form NaNs, which never equal themselves
          // as floats, and because a float comparison would take -0 for 0.
          uint32_t got_bits, want_bits;
          std::memcpy(&got_bits, &lanes.v[c][i], 4);
          std::memcpy(&want_bits, &want[c], 4);
          EXPECT_EQ(got_bits, want_bits) << "lane " << i << ", part " << c;
        }
      }
    }
  // The loop above stops just before UNUSED, the one type value checked here to have no reader.
  EXPECT_EQ(mg::d3d9::lane_reader(D3DDECLTYPE_UNUSED), nullptr);
}

// An indexed draw reads only the vertices its indices name, wherever they lie
// in its range: four squares from every third vertex of a buffer whose other
// vertices would cover the target in white, with 16- and 32-bit indices and a
// base vertex.
TEST_F(DeviceTest, IndexedDrawsTakeTheVerticesTheirIndicesNameFromAnywhereInTheRange) {
  const D3DCOLOR colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  // The base of 7 is not a multiple of 3. The coloured vertices then lie at 8, 11, 14 and so on,
  // while the bare indices 1, 4, 7 all point at white ones, so a draw that dropped the base vertex
  // would show white.
  const struct {
    bool index32;
    INT base;
  } cases[] = {{false, 0}, {true, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index32 ? "32-bit indices, base vertex 7" : "16-bit indices");
    std::vector<ScreenVertex> verts(size_t(c.base) + 48, ScreenVertex{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0});
    // The low two bits of the vertex number choose a corner of the 16 by 16 target, so unnamed
    // vertices used by mistake make large white triangles.
    for (size_t i = 0; i < verts.size(); ++i) verts[i].x = (i & 1) ? 16.0f : 0.0f, verts[i].y = (i & 2) ? 16.0f : 0.0f;
    std::vector<uint32_t> indices;
    for (unsigned q = 0; q < 4; ++q) {
      const float x = 8.0f * float(q % 2), y = 8.0f * float(q / 2);
      const float corner[4][2] = {{x, y}, {x + 8, y}, {x, y + 8}, {x + 8, y + 8}};
      uint32_t number[4];
      for (unsigned k = 0; k < 4; ++k) {
        // The sixteen numbers run from 1 to 46 in steps of 3. Square 2's corner 1, for example, is
        // 3 * (4 * 2 + 1) + 1 = 28. The largest, 46, stays within the 48 vertices the draw
        // declares.
        number[k] = 3 * (4 * q + k) + 1;
        verts[size_t(c.base) + number[k]] = {corner[k][0], corner[k][1], 0.5f, 1, colors[q], 0, 0};
      }
      // Two triangles share the edge between corners 1 and 2. Four squares of six indices give the
      // 24 indices, or 8 triangles, that the draw asks for.
      indices.insert(indices.end(), {number[0], number[1], number[2], number[2], number[1], number[3]});
    }
    IDirect3DVertexBuffer9 *vb = nullptr;
    IDirect3DIndexBuffer9 *ib = nullptr;
    void *p = nullptr;
    const UINT vb_bytes = UINT(verts.size() * sizeof(ScreenVertex));
    ASSERT_EQ(device_->CreateVertexBuffer(vb_bytes, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    vb->Lock(0, 0, &p, 0), std::memcpy(p, verts.data(), vb_bytes), vb->Unlock();
    const UINT ib_bytes = UINT(indices.size() * (c.index32 ? 4 : 2));
    ASSERT_EQ(device_->CreateIndexBuffer(ib_bytes, 0, c.index32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                         &ib, nullptr),
              D3D_OK);
    ib->Lock(0, 0, &p, 0);
    for (size_t i = 0; i < indices.size(); ++i) {
      // The element size written must agree with the format the buffer was created with; the
      // narrowing loses nothing, as no index exceeds 46.
      if (c.index32) static_cast<uint32_t *>(p)[i] = indices[i];
      else static_cast<uint16_t *>(p)[i] = uint16_t(indices[i]);
    }
    ib->Unlock();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(kScreenFvf);
    device_->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device_->SetIndices(ib);
    // The range of 48 vertices starting at 0 is counted from the base vertex, so with base 7 it
    // covers vertices 7 to 54, the end of the buffer.
    ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.base, 0, 48, 0, 8), D3D_OK);
    // One pixel well inside each 8 by 8 square, away from the shared edges. Each square has one
    // flat colour, so the comparison can be exact.
    EXPECT_EQ(Pixel(3, 3), colors[0]);
    EXPECT_EQ(Pixel(12, 4), colors[1]);
    EXPECT_EQ(Pixel(4, 12), colors[2]);
    EXPECT_EQ(Pixel(12, 12), colors[3]);
    device_->SetStreamSource(0, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    vb->Release();
    ib->Release();
  }
}

// Instancing: stream 0's geometry drawn once per instance (INDEXEDDATA | count),
// stream 1 advancing one element per instance (INSTANCEDATA | 1); a vs_3_0
// program moves each instance by its offset and gives it its colour.
TEST_F(DeviceTest, StreamFrequencyDrawsOneInstancePerElementOfInstanceData) {
  Asm v(true, 3, 0);
  v.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
  v.dcl(D3DDECLUSAGE_TEXCOORD, 0, d(V, 1));
  v.dcl(D3DDECLUSAGE_COLOR, 0, d(V, 2));
  v.dcl(D3DDECLUSAGE_POSITION, 0, d(O, 0));
  v.dcl(D3DDECLUSAGE_COLOR, 0, d(O, 1));
  // The FLOAT3 position arrives with w = 1 and the offsets have w = 0, so the sum keeps w at 1 and
  // the move is a plain shift in clip space.
  v.op(ADD, {d(O, 0), s(V, 0), s(V, 1)});
  v.op(MOV, {d(O, 1), s(V, 2)});
  const std::vector<uint32_t> vs_tokens = v.end();
  Asm q(false, 3, 0);
  // Shader model 3 links the two stages by usage and index, so this COLOR0 input receives what the
  // vertex program writes to its COLOR0 output.
  q.dcl(D3DDECLUSAGE_COLOR, 0, d(V, 0));
  q.op(MOV, {d(OC, 0), s(V, 0)});
  const std::vector<uint32_t> ps_tokens = q.end();
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(vs_tokens.data()), &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(ps_tokens.data()), &ps), D3D_OK);

  // A quad over clip x -1..-0.5 (pixels 0..3); the instances move it by 0 and by 1 (8 pixels).
  const float geometry[4][3] = {{-1, 1, 0.5f}, {-0.5f, 1, 0.5f}, {-1, -1, 0.5f}, {-0.5f, -1, 0.5f}};
  // The offset takes 16 bytes and the colour 4, giving the stride of 20 used for stream 1 and the
  // element offsets 0 and 16 in the declaration.
  struct Instance {
    float offset[4];
    D3DCOLOR color;
  } instances[] = {{{0, 0, 0, 0}, 0xFFFF0000}, {{1, 0, 0, 0}, 0xFF00FF00}};
  const WORD indices[] = {0, 1, 2, 3};
  IDirect3DVertexBuffer9 *vb0 = nullptr, *vb1 = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  void *p = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof geometry, 0, 0, D3DPOOL_MANAGED, &vb0, nullptr), D3D_OK);
  vb0->Lock(0, 0, &p, 0), std::memcpy(p, geometry, sizeof geometry), vb0->Unlock();
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof instances, 0, 0, D3DPOOL_MANAGED, &vb1, nullptr), D3D_OK);
  vb1->Lock(0, 0, &p, 0), std::memcpy(p, instances, sizeof instances), vb1->Unlock();
  ASSERT_EQ(device_->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ib->Lock(0, 0, &p, 0), std::memcpy(p, indices, sizeof indices), ib->Unlock();
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {1, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      kEnd};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device_->SetVertexDeclaration(decl);
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetStreamSource(0, vb0, 0, 12);
  device_->SetStreamSource(1, vb1, 0, sizeof(Instance));
  device_->SetIndices(ib);
  // Stream 0 may not carry instance data; it has to hold the indexed geometry, whose setting gives
  // the number of instances.
  EXPECT_EQ(device_->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2), D3D_OK);
  ASSERT_EQ(device_->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
  UINT setting = 0;
  device_->GetStreamSourceFreq(1, &setting);
  EXPECT_EQ(setting, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  // The counts describe one instance: four vertices and two triangles. The repetition comes from
  // the 2 set on stream 0.
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 0, 4, 0, 2), D3D_OK);
  // Instance 0 covers pixels 0 to 3 and instance 1 covers 8 to 11. Pixel 5 lies in the gap and
  // must still hold the colour the target had before the draw, as this test does no Clear of its
  // own.
  EXPECT_EQ(Pixel(1, 8), 0xFFFF0000u);
  EXPECT_EQ(Pixel(9, 8), 0xFF00FF00u);
  EXPECT_EQ(Pixel(5, 8), 0xFF000000u);
  // A frequency of 1 is the ordinary setting; leaving the instancing flags in place would make
  // later draws on this device instanced too.
  device_->SetStreamSourceFreq(0, 1);
  device_->SetStreamSourceFreq(1, 1);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetVertexDeclaration(nullptr);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetStreamSource(1, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  for (IUnknown *u : std::initializer_list<IUnknown *>{decl, vs, ps, vb0, vb1, ib}) u->Release();
}

// CreateVertexDeclaration refuses what is not a declaration; a declaration
// gives back its elements with the end marker; SetFVF replaces it.
TEST_F(DeviceTest, DeclarationsAreCheckedAndGiveBackTheirElements) {
  const D3DVERTEXELEMENT9 position = {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
  // Each second element follows a valid 12-byte position and breaks one rule, so a refusal can be
  // traced to that rule. Streams run from 0 to 15 and the last defined usage is 13, which puts 16
  // and 14 just past the limits.
  struct {
    const char *name;
    D3DVERTEXELEMENT9 second;
  } bad[] = {
      {"usage and index twice", {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}},
      {"offset not on 4 bytes", {0, 14, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}},
      {"type UNUSED", {0, 12, D3DDECLTYPE_UNUSED, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}},
      {"stream 16", {16, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}},
      {"unknown usage", {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, 14, 0}},
  };
  for (auto &c : bad) {
    SCOPED_TRACE(c.name);
    const D3DVERTEXELEMENT9 elements[] = {position, c.second, kEnd};
    // Begins as a non-null value so that the check for null proves the failing call wrote to the
    // output.
    IDirect3DVertexDeclaration9 *decl = reinterpret_cast<IDirect3DVertexDeclaration9 *>(1);
    EXPECT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3DERR_INVALIDCALL);
    EXPECT_EQ(decl, nullptr);
  }
  const D3DVERTEXELEMENT9 elements[] = {
      position, {1, 0, D3DDECLTYPE_SHORT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3}, kEnd};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  UINT count = 0;
  // With no array the call only reports the count, which includes the end marker: two elements and
  // the end make 3.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  ASSERT_EQ(count, 3u);
  D3DVERTEXELEMENT9 back[3];
  ASSERT_EQ(decl->GetDeclaration(back, &count), D3D_OK);
  // The element structure is 8 bytes without padding, so comparing memory compares exactly the
  // fields, end marker included.
  EXPECT_EQ(std::memcmp(back, elements, sizeof elements), 0);
  device_->SetVertexDeclaration(decl);
  IDirect3DVertexDeclaration9 *got = nullptr;
  ASSERT_EQ(device_->GetVertexDeclaration(&got), D3D_OK);
  EXPECT_EQ(got, decl);
  // GetVertexDeclaration hands out a reference. It must be given back here for the next Release of
  // decl to reach 0.
  got->Release();
  EXPECT_EQ(decl->Release(), 0u);  // bound, it lives on: the binding is not a reference
  device_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device_->GetVertexDeclaration(&got), D3D_OK);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 2u);  // the FVF's own declaration: its position and the end
  got->Release();
}

// The arguments are ordered by how often the tables vary them, not as in the structure: offset
// comes first, and stream comes last with a default of 0.
D3DVERTEXELEMENT9 El(WORD offset, BYTE type, BYTE usage, BYTE index = 0, WORD stream = 0) {
  return {stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// SetFVF makes a declaration of the FVF's elements that GetVertexDeclaration
// gives; SetVertexDeclaration sets the FVF code that lays out the same vertex,
// or 0 when no code does.
TEST_F(DeviceTest, FvfAndDeclarationStandForEachOtherWhereTheyLayOutTheSameVertex) {
  using E = std::vector<D3DVERTEXELEMENT9>;
  const BYTE F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4;
  const BYTE C = D3DDECLTYPE_D3DCOLOR;
  // The elements leave out the end marker, which is checked or appended separately. Offsets follow
  // from the code: with TEX3, set 0 has one float at 12, set 1 has the default two at 16 and set 2
  // has four at 24. XYZB3 with LASTBETA_UBYTE4 has three values after the position, the last being
  // the indices, so two weights lie at 12 and the indices at 20.
  struct Case {
    const char *name;
    DWORD fvf;
    E elements;
  } same[] = {
      {"XYZ is a FLOAT3 position", D3DFVF_XYZ, {El(0, F3, D3DDECLUSAGE_POSITION)}},
      {"XYZRHW is a FLOAT4 POSITIONT", D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
       {El(0, F4, D3DDECLUSAGE_POSITIONT), El(16, C, D3DDECLUSAGE_COLOR)}},
      {"XYZW is a FLOAT4 position", D3DFVF_XYZW, {El(0, F4, D3DDECLUSAGE_POSITION)}},
      {"normal, point size, diffuse then specular", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
       D3DFVF_SPECULAR, {El(0, F3, D3DDECLUSAGE_POSITION), El(12, F3, D3DDECLUSAGE_NORMAL),
       El(24, F1, D3DDECLUSAGE_PSIZE), El(28, C, D3DDECLUSAGE_COLOR), El(32, C, D3DDECLUSAGE_COLOR, 1)}},
      {"texture sets of 1 to 4 floats in order", D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(0) |
       D3DFVF_TEXCOORDSIZE4(2), {El(0, F3, D3DDECLUSAGE_POSITION), El(12, F1, D3DDECLUSAGE_TEXCOORD, 0),
       El(16, F2, D3DDECLUSAGE_TEXCOORD, 1), El(24, F4, D3DDECLUSAGE_TEXCOORD, 2)}},
      {"blend weights then UBYTE4 indices as LASTBETA", D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4,
       {El(0, F3, D3DDECLUSAGE_POSITION), El(12, F2, D3DDECLUSAGE_BLENDWEIGHT),
       El(20, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES)}},
  };
  for (const Case &c : same) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(device_->SetFVF(c.fvf), D3D_OK);
    IDirect3DVertexDeclaration9 *got = nullptr;
    ASSERT_EQ(device_->GetVertexDeclaration(&got), D3D_OK);
    ASSERT_NE(got, nullptr);
    // Room for the longest declaration plus its end marker, since the call is not told how large
    // the array is.
    E back(MAXD3DDECLLENGTH + 1);
    UINT count = 0;
    ASSERT_EQ(got->GetDeclaration(back.data(), &count), D3D_OK);
    ASSERT_EQ(count, c.elements.size() + 1);
    EXPECT_EQ(std::memcmp(back.data(), c.elements.data(), c.elements.size() * sizeof(D3DVERTEXELEMENT9)), 0);
    EXPECT_EQ(back[c.elements.size()].Stream, 0xFF);
    IDirect3DVertexDeclaration9 *again = nullptr;
    ASSERT_EQ(device_->GetVertexDeclaration(&again), D3D_OK);
    EXPECT_EQ(again, got);  // one declaration per code
    again->Release();
    got->Release();

    // The other direction: the same elements, now in a declaration made by hand, must lead back to
    // the code.
    E elements = c.elements;
    elements.push_back(kEnd);
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements.data(), &decl), D3D_OK);
    // Clears the code set at the top of the loop. Without this step GetFVF could return that old
    // value and the check would pass even if SetVertexDeclaration derived nothing.
    ASSERT_EQ(device_->SetFVF(0), D3D_OK);
    ASSERT_EQ(device_->SetVertexDeclaration(decl), D3D_OK);
    // 1 is not the code of any case, so it cannot be mistaken for an answer if the call leaves the
    // variable untouched.
    DWORD fvf = 1;
    ASSERT_EQ(device_->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, c.fvf);
    decl->Release();
  }
  // Valid declarations that no code can describe. An FVF vertex lies in one stream, is packed
  // without gaps (a colour after a FLOAT3 must start at 12, not 16), keeps a fixed order, has a
  // FLOAT3 normal and numbers its texture sets from 0.
  struct NoCode {
    const char *name;
    E elements;
  } none[] = {
      {"an element on stream 1", {El(0, F3, D3DDECLUSAGE_POSITION), El(0, C, D3DDECLUSAGE_COLOR, 0, 1)}},
      {"a gap between elements", {El(0, F3, D3DDECLUSAGE_POSITION), El(16, C, D3DDECLUSAGE_COLOR)}},
      {"specular before diffuse", {El(0, F3, D3DDECLUSAGE_POSITION), El(12, C, D3DDECLUSAGE_COLOR, 1),
       El(16, C, D3DDECLUSAGE_COLOR)}},
      {"a normal of another type", {El(0, F3, D3DDECLUSAGE_POSITION), El(12, D3DDECLTYPE_SHORT4, D3DDECLUSAGE_NORMAL)}},
      {"texture set 1 without set 0", {El(0, F3, D3DDECLUSAGE_POSITION), El(12, F2, D3DDECLUSAGE_TEXCOORD, 1)}},
      {"a usage no FVF has", {El(0, F3, D3DDECLUSAGE_POSITION), El(12, F3, D3DDECLUSAGE_TANGENT)}},
  };
  for (const NoCode &c : none) {
    SCOPED_TRACE(c.name);
    E elements = c.elements;
    elements.push_back(kEnd);
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements.data(), &decl), D3D_OK);
    // Starts from a nonzero code, so reading 0 afterwards shows that SetVertexDeclaration removed
    // it.
    ASSERT_EQ(device_->SetFVF(D3DFVF_XYZ), D3D_OK);
    ASSERT_EQ(device_->SetVertexDeclaration(decl), D3D_OK);
    DWORD fvf = 1;
    ASSERT_EQ(device_->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, 0u);
    decl->Release();
  }
}

// SetStreamSource and the user-pointer draws take strides up to the caps' MaxStreamStride.
TEST_F(DeviceTest, StridesAboveMaxStreamStrideAreRefused) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(4096, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // The limit itself is accepted and one byte more is refused, which pins the comparison to the
  // exact boundary.
  EXPECT_EQ(device_->SetStreamSource(0, vb, 0, caps.MaxStreamStride), D3D_OK);
  EXPECT_EQ(device_->SetStreamSource(0, vb, 0, caps.MaxStreamStride + 1), D3DERR_INVALIDCALL);
  // Holds three vertices even at a stride of one above the limit. The zeroed contents put all
  // three at the same point, so the accepted draw forms a triangle without area.
  std::vector<uint8_t> vertices(3 * (caps.MaxStreamStride + 4));
  const uint16_t indices[3] = {0, 1, 2};
  device_->SetFVF(D3DFVF_XYZ);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices.data(), caps.MaxStreamStride), D3D_OK);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices.data(), caps.MaxStreamStride + 1),
            D3DERR_INVALIDCALL);
  // The indexed form has its own entry point, so its refusal is checked separately with otherwise
  // valid arguments.
  EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_INDEX16, vertices.data(),
                                            caps.MaxStreamStride + 1),
            D3DERR_INVALIDCALL);
  device_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

}  // namespace
