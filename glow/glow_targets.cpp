// The two glow textures, their depth surface and the quad that covers them.
#include <string.h>

#include <d3d9.h>
#include <d3dx9.h>

#include "app/display_settings.h"
#include "glow/glow.h"
#include "render/render_context.h"

static const UINT ScreenQuadBytes = 4 * sizeof(ScreenQuadVertex);  // 80
static const DWORD ScreenQuadFVF = D3DFVF_XYZ | D3DFVF_TEX1;

void CreateGlowTargets() {
  RenderContext.GlowWidth = DisplaySettings.ScreenWidth * GlowScale;
  RenderContext.GlowHeight = DisplaySettings.ScreenHeight * GlowScale;
  UINT width = (UINT)RenderContext.GlowWidth;
  UINT height = (UINT)RenderContext.GlowHeight;

  D3DXCreateTexture(RenderContext.Device, width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                    &RenderContext.GlowCurrent);
  D3DXCreateTexture(RenderContext.Device, width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                    &RenderContext.GlowSpare);
  RenderContext.Device->CreateDepthStencilSurface(width, height, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                  &RenderContext.GlowDepth, NULL);
}

// Corners shifted by half a pixel put texel centres on pixel centres; the
// order top-left, top-right, bottom-left, bottom-right is clockwise on screen.
void CreateScreenQuad() {
  const float right = RenderContext.GlowWidth - 0.5f;
  const float bottom = RenderContext.GlowHeight - 0.5f;
  const ScreenQuadVertex quad[4] = {
      {-0.5f, -0.5f, 0.0f, 0.0f, 0.0f},
      {right, -0.5f, 0.0f, 1.0f, 0.0f},
      {-0.5f, bottom, 0.0f, 0.0f, 1.0f},
      {right, bottom, 0.0f, 1.0f, 1.0f},
  };

  RenderContext.Device->CreateVertexBuffer(ScreenQuadBytes, D3DUSAGE_DYNAMIC, ScreenQuadFVF, D3DPOOL_DEFAULT,
                                           &RenderContext.ScreenQuadBuffer, NULL);
  if (RenderContext.ScreenQuadBuffer == NULL) return;
  void *data = NULL;
  if (SUCCEEDED(RenderContext.ScreenQuadBuffer->Lock(0, ScreenQuadBytes, &data, 0)) && data != NULL) {
    memcpy(data, quad, ScreenQuadBytes);
    RenderContext.ScreenQuadBuffer->Unlock();
  }
}

void DrawScreenQuad(bool linearFilter) {
  IDirect3DDevice9 *device = RenderContext.Device;
  device->SetStreamSource(0, RenderContext.ScreenQuadBuffer, 0, sizeof(ScreenQuadVertex));
  device->SetFVF(ScreenQuadFVF);
  device->SetTexture(0, RenderContext.GlowCurrent);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  if (linearFilter) {
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  }
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device->SetTexture(0, NULL);
}

bool GlowResourcesReady() {
  return RenderContext.GlowCurrent != NULL && RenderContext.GlowSpare != NULL && RenderContext.GlowDepth != NULL &&
         RenderContext.ScreenQuadBuffer != NULL;
}
