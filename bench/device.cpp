// The software device's speed on the viewer's kinds of work, each at one thread
// and at all threads (the argument: 0 means the machine's count).
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "win32_testing.h"
#include "tests/support/reference_device.h"

namespace {

struct Scene {
  HWND window = nullptr;
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;

  explicit Scene(int threads, DWORD flags = 0) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (threads > 0) setenv("MESHGLOW_THREADS", std::to_string(threads).c_str(), 1);
    else unsetenv("MESHGLOW_THREADS");
    window = Win32TestCreateWindow("MESHGLOW_DEVICE_BENCH", DefWindowProcA, 800, 600);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (window != NULL && d3d != NULL) CreateReferenceDevice(d3d, window, 800, 600, &device, flags);
    unsetenv("MESHGLOW_THREADS");
  }
  ~Scene() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }

  IDirect3DTexture9 *Checker(UINT size) {
    IDirect3DTexture9 *t = nullptr;
    device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x)
        static_cast<DWORD *>(lr.pBits)[y * (lr.Pitch / 4) + x] = ((x ^ y) & 8) ? 0x80C08040 : 0x40204060;
    t->UnlockRect(0);
    return t;
  }

  // Managed buffers holding the vertices and the 16- or 32-bit indices.
  template <class Vertex, class Index>
  void Upload(const std::vector<Vertex> &verts, DWORD fvf, const std::vector<Index> &idx, IDirect3DVertexBuffer9 **vb,
              IDirect3DIndexBuffer9 **ib) {
    device->CreateVertexBuffer(UINT(verts.size() * sizeof(Vertex)), 0, fvf, D3DPOOL_MANAGED, vb, nullptr);
    device->CreateIndexBuffer(UINT(idx.size() * sizeof(Index)), 0, sizeof(Index) == 2 ? D3DFMT_INDEX16 : D3DFMT_INDEX32,
                              D3DPOOL_MANAGED, ib, nullptr);
    void *p;
    (*vb)->Lock(0, 0, &p, 0);
    memcpy(p, verts.data(), verts.size() * sizeof(Vertex));
    (*vb)->Unlock();
    (*ib)->Lock(0, 0, &p, 0);
    memcpy(p, idx.data(), idx.size() * sizeof(Index));
    (*ib)->Unlock();
  }
};

struct TexturedVertex {
  float x, y, z, rhw, u, v;
};

D3DMATRIX Identity() { return {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}; }

// A full-screen textured quad, linear filtering, additive blending.
void BM_FillRate(benchmark::State &state) {
  Scene s(int(state.range(0)));
  IDirect3DTexture9 *t = s.Checker(256);
  IDirect3DDevice9 *d = s.device;
  TexturedVertex q[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {799.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 599.5f, 0, 1, 0, 1},
                         {799.5f, 599.5f, 0, 1, 1, 1}};
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  d->SetTexture(0, t);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  for (auto _ : state) d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]);
  state.counters["Mpixel/s"] = benchmark::Counter(800.0 * 600.0 * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  d->SetTexture(0, nullptr);
  t->Release();
}

// A full-screen quad reading a 2D, a cube or a volume texture of 256 texels a
// side (range(0): 0, 1, 2) through one 3-component coordinate set, linear
// filtering, one level: the cost of each kind of read against the others.
void BM_TextureKinds(benchmark::State &state) {
  Scene s(int(state.range(1)));
  IDirect3DDevice9 *d = s.device;
  IDirect3DBaseTexture9 *t = nullptr;
  auto fill = [](void *bits, INT pitch, UINT rows) {
    for (UINT y = 0; y < rows; ++y)
      for (UINT x = 0; x < 256; ++x)
        reinterpret_cast<DWORD *>(static_cast<BYTE *>(bits) + y * pitch)[x] = ((x ^ y) & 8) ? 0x80C08040 : 0x40204060;
  };
  if (state.range(0) == 0) {
    t = s.Checker(256);
  } else if (state.range(0) == 1) {
    IDirect3DCubeTexture9 *cube = nullptr;
    d->CreateCubeTexture(256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr);
    for (unsigned face = 0; face < 6; ++face) {
      D3DLOCKED_RECT lr;
      cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0);
      fill(lr.pBits, lr.Pitch, 256);
      cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    t = cube;
  } else {
    IDirect3DVolumeTexture9 *volume = nullptr;
    d->CreateVolumeTexture(256, 256, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr);
    D3DLOCKED_BOX lb;
    volume->LockBox(0, &lb, nullptr, 0);
    fill(lb.pBits, lb.RowPitch, 256 * 16);
    volume->UnlockBox(0);
    t = volume;
  }
  struct V {
    float x, y, z, rhw, s, t, r;
  };
  // The cube's coordinates sweep +z and reach into its four neighbours; the
  // others' sweep (u, v) at a middle w.
  const bool cube = state.range(0) == 1;
  const float lo = cube ? -1.5f : 0.0f, hi = cube ? 1.5f : 1.0f, r = cube ? 1.0f : 0.5f;
  const V q[4] = {{-0.5f, -0.5f, 0, 1, lo, lo, r}, {799.5f, -0.5f, 0, 1, hi, lo, r}, {-0.5f, 599.5f, 0, 1, lo, hi, r},
                  {799.5f, 599.5f, 0, 1, hi, hi, r}};
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  d->SetTexture(0, t);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  for (auto _ : state) d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]);
  IDirect3DSurface9 *rt = nullptr;  // the last draw lands before the clock stops
  d->GetRenderTarget(0, &rt);
  D3DLOCKED_RECT lr;
  if (rt && SUCCEEDED(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY))) rt->UnlockRect();
  if (rt) rt->Release();
  state.counters["Mpixel/s"] = benchmark::Counter(800.0 * 600.0 * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  static const char *kKind[] = {"2D", "cube", "volume"};
  state.SetLabel(kKind[state.range(0)]);
  d->SetTexture(0, nullptr);
  t->Release();
}

// A lit, textured grid of 5,000 triangles over about a third of the screen,
// with a depth clear each time.
void BM_LitMesh(benchmark::State &state) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  IDirect3DTexture9 *t = s.Checker(256);
  struct V {
    float x, y, z, nx, ny, nz, u, v;
  };
  const int n = 50;  // 50 x 50 cells, two triangles each
  std::vector<V> verts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      float a = float(i) / n * 3.14159f, b = float(j) / n * 3.14159f;
      float nx = std::cos(a) * std::sin(b), ny = std::cos(b), nz = -std::sin(a) * std::sin(b);
      verts.push_back({nx, ny, nz, nx, ny, nz, float(i) / n, float(j) / n});
    }
  std::vector<WORD> idx;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      WORD a = WORD(j * (n + 1) + i), b = WORD(a + 1), c = WORD(a + n + 1), e = WORD(c + 1);
      idx.insert(idx.end(), {a, b, c, c, b, e});
    }
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  s.Upload(verts, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, idx, &vb, &ib);
  // Perspective projection, the half-sphere 3.2 units away: about a third of the screen.
  D3DMATRIX proj = {};
  float ys = 1.0f / std::tan(3.14159f / 8), xs = ys * 600 / 800, zf = 1000, zn = 0.1f;
  proj._11 = xs, proj._22 = ys, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
  D3DMATRIX world = Identity();
  world._43 = 3.2f;
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetTransform(D3DTS_WORLD, &world);
  D3DMATERIAL9 m = {};
  m.Diffuse = {0.5f, 0.5f, 0.8f, 1};
  m.Ambient = {0.1f, 0.1f, 0.1f, 1};
  D3DLIGHT9 l = {};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = l.Ambient = {1, 1, 1, 1};
  l.Direction = {1, -1, 1};
  d->SetMaterial(&m);
  d->SetLight(0, &l);
  d->LightEnable(0, TRUE);
  d->SetTexture(0, t);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  d->SetStreamSource(0, vb, 0, sizeof(V));
  d->SetIndices(ib);
  for (auto _ : state) {
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(verts.size()), 0, UINT(idx.size() / 3));
  }
  state.counters["triangles"] = double(idx.size() / 3);
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetIndices(nullptr);
  d->SetTexture(0, nullptr);
  vb->Release();
  ib->Release();
  t->Release();
}

// The viewer's kind of draw, where vertex processing, setup and binning weigh
// most: small triangles (cells of 8 x 8 pixels over the whole target), each
// twice, one of the two back-facing and culled, in four draws of about 3,750
// cells; Gouraud colours, depth tested. Argument: threads.
void BM_SmallTriangles(benchmark::State &state) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  const int nx = 100, ny = 75;
  std::vector<V> verts;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      verts.push_back({2.0f * float(i) / nx - 1, 1 - 2.0f * float(j) / ny, 0.5f,
                       D3DCOLOR(0xFF000000u | unsigned(i * 2) << 16 | unsigned(j * 3) << 8)});
  std::vector<WORD> idx;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      WORD a = WORD(j * (nx + 1) + i), b = WORD(a + 1), c = WORD(a + nx + 1), e = WORD(c + 1);
      idx.insert(idx.end(), {a, b, c, a, c, b, c, b, e, c, e, b});
    }
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  s.Upload(verts, D3DFVF_XYZ | D3DFVF_DIFFUSE, idx, &vb, &ib);
  const D3DMATRIX identity = Identity();
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_PROJECTION, &identity);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  d->SetStreamSource(0, vb, 0, sizeof(V));
  d->SetIndices(ib);
  const UINT triangles = UINT(idx.size() / 3), per_draw = triangles / 4;
  for (auto _ : state) {
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    for (UINT k = 0; k < 4; ++k)
      d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(verts.size()), 3 * k * per_draw, per_draw);
  }
  IDirect3DSurface9 *rt = nullptr;  // the last draw lands before the clock stops
  d->GetRenderTarget(0, &rt);
  D3DLOCKED_RECT lr;
  if (rt && SUCCEEDED(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY))) rt->UnlockRect();
  if (rt) rt->Release();
  state.counters["triangles"] = double(triangles);
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

// Vertex blending: a lit grid of 40401 vertices, three weights and four
// indices each, drawn small so that vertex processing dominates. Argument 0:
// 0 no blending, 1 four world matrices by weight, 2 four of 256 by index;
// argument 1: threads.
void BM_BlendedVertices(benchmark::State &state) {
  Scene s(int(state.range(1)));
  IDirect3DDevice9 *d = s.device;
  struct V {
    float x, y, z, w[3];
    DWORD indices;
    float nx, ny, nz;
  };
  const int n = 200;
  std::vector<V> verts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float u = float(i) / n, v = float(j) / n;
      verts.push_back({u - 0.5f, v - 0.5f, 0.5f, {u * 0.5f, v * 0.25f, 0.125f},
                       DWORD(i % 256) | DWORD(j % 256) << 8 | DWORD((i + j) % 256) << 16 | DWORD(255) << 24, 0, 0, -1});
    }
  std::vector<DWORD> idx;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      DWORD a = DWORD(j * (n + 1) + i), b = a + 1, c = a + n + 1, e = c + 1;
      idx.insert(idx.end(), {a, b, c, c, b, e});
    }
  const DWORD fvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL;
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  s.Upload(verts, fvf, idx, &vb, &ib);
  for (unsigned i = 0; i < 256; ++i) {
    D3DMATRIX m = Identity();
    m._11 = m._22 = 0.2f;  // a fifth of the screen
    m._41 = 0.001f * float(i);
    d->SetTransform(D3DTS_WORLDMATRIX(i), &m);
  }
  D3DMATERIAL9 mat = {};
  mat.Diffuse = {0.5f, 0.5f, 0.8f, 1};
  D3DLIGHT9 l = {};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1, 1, 1, 1};
  l.Direction = {0, 0, 1};
  d->SetMaterial(&mat);
  d->SetLight(0, &l);
  d->LightEnable(0, TRUE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_VERTEXBLEND, state.range(0) ? D3DVBF_3WEIGHTS : D3DVBF_DISABLE);
  d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, state.range(0) == 2);
  d->SetFVF(fvf);
  d->SetStreamSource(0, vb, 0, sizeof(V));
  d->SetIndices(ib);
  for (auto _ : state) d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(verts.size()), 0, UINT(idx.size() / 3));
  state.counters["vertices"] = benchmark::Counter(double(verts.size()), benchmark::Counter::kIsIterationInvariantRate);
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetIndices(nullptr);
  d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  vb->Release();
  ib->Release();
}

// A world change before each small draw: with indexed blending every one of
// the 256 matrices is taken up again. Argument: 1 indexed blending, 0 none.
void BM_WorldChangeUnderBlending(benchmark::State &state) {
  Scene s(1);
  IDirect3DDevice9 *d = s.device;
  struct V {
    float x, y, z, w;
    DWORD indices;
  };
  const V tri[3] = {{0, 0, 0.5f, 0.5f, 0x0100}, {0.01f, 0, 0.5f, 0.5f, 0x0100}, {0, 0.01f, 0.5f, 0.5f, 0x0100}};
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, state.range(0) != 0);
  d->SetFVF(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4);
  D3DMATRIX m = Identity();
  for (auto _ : state) {
    m._41 = m._41 > 0.5f ? 0.0f : m._41 + 0.001f;
    d->SetTransform(D3DTS_WORLDMATRIX(1), &m);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
  }
  d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
}

// The cost of the calls themselves: state set and read back, with no draw,
// on a device made without D3DCREATE_MULTITHREADED (0) and with it (1).
void BM_StateCalls(benchmark::State &state) {
  Scene s(1, state.range(0) ? D3DCREATE_MULTITHREADED : 0);
  IDirect3DDevice9 *d = s.device;
  D3DMATRIX m = Identity();
  DWORD value = 0, ambient = 0;
  for (auto _ : state) {
    d->SetRenderState(D3DRS_AMBIENT, ++value);
    d->GetRenderState(D3DRS_AMBIENT, &ambient);
    m._41 = float(value & 0xFF);
    d->SetTransform(D3DTS_WORLD, &m);
    benchmark::DoNotOptimize(ambient);
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

// 32 passes of a textured quad into a 133 x 100 target, each reading the
// texture that the pass before wrote, with a render-target switch per pass.
void BM_GlowPasses(benchmark::State &state) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  IDirect3DTexture9 *tex[2] = {};
  IDirect3DSurface9 *level[2] = {}, *back = nullptr, *depth = nullptr;
  for (int i = 0; i < 2; ++i) {
    d->CreateTexture(133, 100, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex[i], nullptr);
    tex[i]->GetSurfaceLevel(0, &level[i]);
  }
  d->CreateDepthStencilSurface(133, 100, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr);
  d->GetRenderTarget(0, &back);
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{-0.5f, -0.5f, 0, 0, 0}, {132.83334f, -0.5f, 0, 1, 0}, {-0.5f, 99.5f, 0, 0, 1},
               {132.83334f, 99.5f, 0, 1, 1}};
  D3DMATRIX ortho = Identity();  // x 0..133.33, y 0..100 downwards, z 0..1
  ortho._11 = 2 / 133.33334f, ortho._22 = -2 / 100.0f, ortho._41 = -1, ortho._42 = 1;
  d->SetTransform(D3DTS_PROJECTION, &ortho);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetDepthStencilSurface(depth);
  for (auto _ : state) {
    for (int pass = 0; pass < 32; ++pass) {
      d->SetRenderTarget(0, level[(pass + 1) & 1]);
      if (pass % 4 == 0) d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      d->SetTexture(0, tex[pass & 1]);
      d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
      d->SetTexture(0, nullptr);
    }
    d->SetRenderTarget(0, back);
  }
  state.counters["passes/s"] = benchmark::Counter(32.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  d->SetDepthStencilSurface(nullptr);
  back->Release();
  depth->Release();
  for (int i = 0; i < 2; ++i) {
    level[i]->Release();
    tex[i]->Release();
  }
}

// A full-screen quad of one flat colour, untextured, under the given states
// (pairs of render state and value after lighting and depth are turned off).
struct FlatVertex {
  float x, y, z, rhw;
  DWORD color;
};

void DrawFlatQuads(benchmark::State &state, std::initializer_list<std::pair<D3DRENDERSTATETYPE, DWORD>> states,
                   int layers, bool clear_depth) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  for (auto &st : states) d->SetRenderState(st.first, st.second);
  // Layers from far to near, so that each one passes a LESSEQUAL test.
  std::vector<FlatVertex> quads;
  for (int i = 0; i < layers; ++i) {
    const float z = 0.9f - 0.1f * float(i);
    const DWORD c = 0x80402010u + DWORD(i) * 0x00101010u;
    quads.insert(quads.end(), {{-0.5f, -0.5f, z, 1, c}, {799.5f, -0.5f, z, 1, c}, {-0.5f, 599.5f, z, 1, c},
                               {799.5f, -0.5f, z, 1, c}, {799.5f, 599.5f, z, 1, c}, {-0.5f, 599.5f, z, 1, c}});
  }
  for (auto _ : state) {
    if (clear_depth) d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(2 * layers), quads.data(), sizeof quads[0]);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(800.0 * 600.0 * layers * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Rasterisation and plain stores: one flat full-screen quad, no depth, no blending.
void BM_RasterQuad(benchmark::State &state) { DrawFlatQuads(state, {}, 1, false); }

// The depth test and write: four full-screen layers, each nearer than the last,
// after a depth clear.
void BM_DepthQuads(benchmark::State &state) {
  DrawFlatQuads(state, {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZWRITEENABLE, TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}}, 4,
                true);
}

// Blending alone: a flat full-screen quad added by source alpha, with the
// alpha test on (at its ALWAYS default), as the glow composite does.
void BM_BlendQuad(benchmark::State &state) {
  DrawFlatQuads(state, {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                        {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_ALPHATESTENABLE, TRUE}}, 1, false);
}

// Clearing the 800 x 600 back buffer and its depth surface.
void BM_Clear(benchmark::State &state) {
  Scene s(int(state.range(0)));
  for (auto _ : state) s.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
}

// Presenting the 800 x 600 back buffer.
void BM_Present(benchmark::State &state) {
  Scene s(int(state.range(0)));
  for (auto _ : state) s.device->Present(nullptr, nullptr, nullptr, nullptr);
}

// One cleared and presented 800 x 600 frame.
void BM_ClearPresent(benchmark::State &state) {
  Scene s(int(state.range(0)));
  for (auto _ : state) {
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    s.device->Present(nullptr, nullptr, nullptr, nullptr);
  }
}

// The viewer's frame as clearing and presenting see it: the back buffer and
// its depth cleared, a depth-tested flat quad over a fifth of the screen
// (the tiles it touches are the ones a clear writes), the frame presented.
void BM_ClearDrawPresent(benchmark::State &state) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  const DWORD c = 0xFF406080;
  const FlatVertex quad[4] = {{220, 165, 0.5f, 1, c}, {580, 165, 0.5f, 1, c}, {220, 435, 0.5f, 1, c},
                              {580, 435, 0.5f, 1, c}};
  for (auto _ : state) {
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    d->Present(nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

struct ColorVertex {
  float x, y, z, rhw;
  D3DCOLOR c;
};

// 20,000 screen-space points or lines scattered over the screen, blended:
// points of size 4 (as two triangles each), lines 40 pixels long in every direction.
void Primitives(benchmark::State &state, D3DPRIMITIVETYPE type) {
  Scene s(int(state.range(0)));
  IDirect3DDevice9 *d = s.device;
  const UINT count = 20000;
  std::vector<ColorVertex> v;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (UINT i = 0; i < count; ++i) {
    const float x = float(next() % 760) + 20.25f, y = float(next() % 560) + 20.25f;
    v.push_back({x, y, 0.5f, 1, 0x40FFFFFF});
    if (type == D3DPT_LINELIST) {
      const float a = float(next() % 6283) / 1000.0f;
      v.push_back({x + 20 * std::cos(a), y + 20 * std::sin(a), 0.5f, 1, 0x40FFFFFF});
    }
  }
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const float size = 4.0f;
  DWORD size_bits;
  std::memcpy(&size_bits, &size, 4);
  d->SetRenderState(D3DRS_POINTSIZE, size_bits);
  for (auto _ : state) d->DrawPrimitiveUP(type, count, v.data(), sizeof v[0]);
  state.counters["Mprimitives/s"] = benchmark::Counter(double(count) * double(state.iterations()) / 1e6,
                                                       benchmark::Counter::kIsRate);
}
void BM_Points(benchmark::State &state) { Primitives(state, D3DPT_POINTLIST); }
void BM_Lines(benchmark::State &state) { Primitives(state, D3DPT_LINELIST); }

BENCHMARK(BM_FillRate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextureKinds)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LitMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallTriangles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendedVertices)->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({0, 0})->Args({2, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorldChangeUnderBlending)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StateCalls)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GlowPasses)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearPresent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearDrawPresent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthQuads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendQuad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Clear)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Points)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
