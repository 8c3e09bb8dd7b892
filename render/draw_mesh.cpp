// Drawing the model under the user's rotation and distance.
#include <d3d9.h>
#include <d3dx9.h>

#include "app/view_state.h"
#include "render/render_context.h"
#include "render/scene_projection.h"

static const float DegreesToRadians = 0.017453292f;

// World = rotation about the model's own origin, then the move along +Z.
static void SetModelWorld() {
  D3DXMATRIX translation, rotation, world;
  D3DXMatrixTranslation(&translation, 0.0f, 0.0f, ViewState.ModelDistance);
  D3DXMatrixRotationYawPitchRoll(&rotation, ViewState.Yaw * DegreesToRadians, ViewState.Pitch * DegreesToRadians,
                                 0.0f);
  D3DXMatrixMultiply(&world, &rotation, &translation);
  RenderContext.Device->SetTransform(D3DTS_WORLD, &world);
}

// A subset with its own material and texture; a null texture leaves it untextured.
static void DrawSubsetWithMaterial(DWORD subset) {
  if (RenderContext.Materials != NULL) RenderContext.Device->SetMaterial(&RenderContext.Materials[subset]);
  if (RenderContext.MaterialTextures != NULL) RenderContext.Device->SetTexture(0, RenderContext.MaterialTextures[subset]);
  RenderContext.Mesh->DrawSubset(subset);
}

void DrawMesh(bool glowOnly) {
  SetModelWorld();

  D3DXMATRIX projection;
  BuildSceneProjection(&projection);
  RenderContext.Device->SetTransform(D3DTS_PROJECTION, &projection);

  RenderContext.Device->SetFVF(RenderContext.Mesh->GetFVF());

  if (glowOnly) {
    // A model with fewer materials has no glowing entry: the subset, which
    // then has no faces, is drawn with the current material and texture.
    if (GlowSubset < RenderContext.MaterialCount) {
      DrawSubsetWithMaterial(GlowSubset);
    } else {
      RenderContext.Mesh->DrawSubset(GlowSubset);
    }
    return;
  }
  for (DWORD i = 0; i < RenderContext.MaterialCount; i++) DrawSubsetWithMaterial(i);
}
