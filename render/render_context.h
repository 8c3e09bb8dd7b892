// RenderContext: every renderer resource and handle of the process, and the
// renderer's entry points.
#ifndef MESHGLOW_RENDER_RENDER_CONTEXT_H
#define MESHGLOW_RENDER_RENDER_CONTEXT_H

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <Cg/cg.h>
#include <Cg/cgD3D9.h>

struct RenderContextRecord {
  // Device group.
  HWND MainWindow;
  IDirect3D9 *Direct3DObject;
  IDirect3DDevice9 *Device;

  // Model group.
  ID3DXMesh *Mesh;
  D3DMATERIAL9 *Materials;
  IDirect3DTexture9 **MaterialTextures;
  DWORD MaterialCount;

  // Glow group.
  float GlowWidth;
  float GlowHeight;
  IDirect3DTexture9 *GlowCurrent;
  IDirect3DTexture9 *GlowSpare;
  IDirect3DSurface9 *GlowDepth;
  IDirect3DVertexBuffer9 *ScreenQuadBuffer;

  // Cg group.
  CGcontext CgContext;
  CGprofile VertexProfile;
  CGprofile PixelProfile;
  CGprogram BlurVertexProgram;
  CGprogram BlurPixelProgram;
  CGparameter WorldViewProjParam;
  CGparameter T0OffsetParam;
  CGparameter T1OffsetParam;
  CGparameter T2OffsetParam;
  CGparameter T3OffsetParam;
  CGparameter Texture0Param;
  CGparameter WeightParam;
};

extern RenderContextRecord RenderContext;

// The subset of the model that glows.
const DWORD GlowSubset = 1;

void InitRenderer();
void ShutdownRenderer();
void RenderFrame();

// Model loading and drawing.
HRESULT LoadMesh();
void CreateFallbackSphere();
void DrawMesh(bool glowOnly);

#endif
