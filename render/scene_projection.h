// The perspective projection the model is drawn under everywhere.
#ifndef MESHGLOW_RENDER_SCENE_PROJECTION_H
#define MESHGLOW_RENDER_SCENE_PROJECTION_H

#include <d3dx9.h>

#include "app/display_settings.h"

const float SceneFieldOfView = D3DX_PI / 4.0f;  // 45 degrees vertically
const float SceneNearPlane = 0.1f;
const float SceneFarPlane = 1000.0f;

// The screen's aspect ratio, also when drawing into the glow target.
inline D3DXMATRIX *BuildSceneProjection(D3DXMATRIX *projection) {
  float aspect = DisplaySettings.ScreenWidth / DisplaySettings.ScreenHeight;
  return D3DXMatrixPerspectiveFovLH(projection, SceneFieldOfView, aspect, SceneNearPlane, SceneFarPlane);
}

#endif
