// One frame: the glow image, the lit model, the glow added over it, present.
#include <d3d9.h>
#include <d3dx9.h>

#include "app/view_state.h"
#include "glow/glow.h"
#include "render/render_context.h"
#include "render/scene_projection.h"

// The screen quad, laid out in glow-target units, stretched over the back buffer.
static void DrawGlowComposite() {
  D3DXMATRIX glowProjection;
  SetGlowTransforms(&glowProjection);
  DrawScreenQuad(true);
}

void RenderFrame() {
  IDirect3DDevice9 *device = RenderContext.Device;
  if (device == NULL) return;  // start-up left no device: nothing to draw

  // Both glow steps of a frame follow the same test, so no frame makes the
  // glow without adding it or adds it without making it.
  const bool glowOn = ViewState.GlowEnabled && GlowResourcesReady();
  if (glowOn) GenerateGlow();

  device->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->BeginScene();
  DrawMesh(false);

  // Additive: source colour times source alpha, plus the scene.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  if (glowOn) DrawGlowComposite();

  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  D3DXMATRIX projection;
  BuildSceneProjection(&projection);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->EndScene();

  device->Present(NULL, NULL, NULL, NULL);
}
