// Making the frame's glow image: the glowing subset drawn unlit into the glow
// target, then blurred in passes that alternate between the two glow textures.
#include <utility>

#include <d3d9.h>
#include <d3dx9.h>

#include "glow/glow.h"
#include "render/render_context.h"
#include "render/scene_projection.h"

static const BlurDirection PassDirections[4] = {Left, Right, Up, Down};

// Binds level 0 of a glow texture as render target 0; the device holds its own
// reference while it is bound. Binding also sets the viewport to the target.
static void BindGlowTarget(IDirect3DTexture9 *texture) {
  IDirect3DSurface9 *level = NULL;
  texture->GetSurfaceLevel(0, &level);
  RenderContext.Device->SetRenderTarget(0, level);
  if (level != NULL) level->Release();
}

static void ClearGlowTarget() {
  RenderContext.Device->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
}

void SetGlowTransforms(D3DXMATRIX *glowProjection) {
  D3DXMATRIX identity;
  D3DXMatrixOrthoOffCenterLH(glowProjection, 0.0f, RenderContext.GlowWidth, RenderContext.GlowHeight, 0.0f, 0.0f,
                             1.0f);
  D3DXMatrixIdentity(&identity);
  RenderContext.Device->SetTransform(D3DTS_PROJECTION, glowProjection);
  RenderContext.Device->SetTransform(D3DTS_WORLD, &identity);
  RenderContext.Device->SetTransform(D3DTS_VIEW, &identity);
}

void GenerateGlow() {
  IDirect3DDevice9 *device = RenderContext.Device;
  device->SetRenderState(D3DRS_LIGHTING, FALSE);

  IDirect3DSurface9 *savedTarget = NULL;
  IDirect3DSurface9 *savedDepth = NULL;
  device->GetRenderTarget(0, &savedTarget);
  device->GetDepthStencilSurface(&savedDepth);

  device->SetDepthStencilSurface(RenderContext.GlowDepth);
  BindGlowTarget(RenderContext.GlowCurrent);
  ClearGlowTarget();
  device->BeginScene();
  DrawMesh(true);
  device->EndScene();

  D3DXMATRIX glowProjection;
  SetGlowTransforms(&glowProjection);

  for (int iteration = 0; iteration < BlurIterations; iteration++) {
    for (BlurDirection direction : PassDirections) {
      BindGlowTarget(RenderContext.GlowSpare);
      if (direction == Left) ClearGlowTarget();
      device->BeginScene();
      RunBlurPass(direction, &glowProjection);
      device->EndScene();
      std::swap(RenderContext.GlowCurrent, RenderContext.GlowSpare);
    }
  }

  device->SetRenderTarget(0, savedTarget);
  device->SetDepthStencilSurface(savedDepth);
  if (savedTarget != NULL) savedTarget->Release();
  if (savedDepth != NULL) savedDepth->Release();

  D3DXMATRIX projection;
  BuildSceneProjection(&projection);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
}
