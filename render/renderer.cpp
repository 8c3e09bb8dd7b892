// Renderer start-up and shut-down: the device, the resources of the glow and
// the model in a fixed order, then the fixed-function state every frame uses.
#include <string.h>

#include <d3d9.h>
#include <d3dx9.h>

#include "app/display_settings.h"
#include "glow/glow.h"
#include "render/render_context.h"
#include "render/scene_projection.h"

// Picks the HAL device with hardware vertex processing when the adapter has
// hardware transform and lighting, the reference device otherwise.
static void ChooseDevice(D3DDEVTYPE *deviceType, DWORD *behaviourFlags) {
  *deviceType = D3DDEVTYPE_REF;
  *behaviourFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DCAPS9 caps;
  HRESULT hr = RenderContext.Direct3DObject->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
  if (SUCCEEDED(hr) && (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
    *deviceType = D3DDEVTYPE_HAL;
    *behaviourFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  }
}

static void FillPresentParameters(D3DPRESENT_PARAMETERS *parameters, D3DFORMAT backBufferFormat) {
  memset(parameters, 0, sizeof(*parameters));
  parameters->BackBufferWidth = (UINT)DisplaySettings.ScreenWidth;
  parameters->BackBufferHeight = (UINT)DisplaySettings.ScreenHeight;
  parameters->BackBufferFormat = backBufferFormat;
  parameters->BackBufferCount = 0;
  parameters->MultiSampleType = D3DMULTISAMPLE_NONE;
  parameters->MultiSampleQuality = 0;
  parameters->SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters->hDeviceWindow = RenderContext.MainWindow;
  parameters->Windowed = DisplaySettings.FullScreen ? FALSE : TRUE;
  parameters->EnableAutoDepthStencil = TRUE;
  parameters->AutoDepthStencilFormat = D3DFMT_D24X8;
  parameters->Flags = 0;
  parameters->FullScreen_RefreshRateInHz = 0;
  parameters->PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
}

static void SetDefaultMaterial() {
  D3DMATERIAL9 material;
  memset(&material, 0, sizeof(material));
  material.Diffuse = {0.5f, 0.5f, 0.8f, 1.0f};
  material.Ambient = {0.1f, 0.1f, 0.1f, 1.0f};
  material.Specular = {0.0f, 0.0f, 0.0f, 1.0f};
  material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
  material.Power = 0.0f;
  RenderContext.Device->SetMaterial(&material);
}

static void SetDefaultLight() {
  D3DLIGHT9 light;
  memset(&light, 0, sizeof(light));
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Specular = {0.0f, 0.0f, 0.0f, 0.0f};
  light.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = {1.0f, -1.0f, 1.0f};  // down, to the right and away from the viewer
  RenderContext.Device->SetLight(0, &light);
  RenderContext.Device->LightEnable(0, TRUE);
}

static void SetDefaultViewport() {
  D3DVIEWPORT9 viewport;
  viewport.X = 0;
  viewport.Y = 0;
  viewport.Width = (DWORD)DisplaySettings.ScreenWidth;
  viewport.Height = (DWORD)DisplaySettings.ScreenHeight;
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  RenderContext.Device->SetViewport(&viewport);
}

void InitRenderer() {
  RenderContext.Direct3DObject = Direct3DCreate9(D3D_SDK_VERSION);
  // Without the Direct3D object or a device nothing can be drawn; the stand-in
  // has said why on stderr, and the message loop runs on without frames.
  if (RenderContext.Direct3DObject == NULL) return;

  D3DDEVTYPE deviceType;
  DWORD behaviourFlags;
  ChooseDevice(&deviceType, &behaviourFlags);

  D3DDISPLAYMODE displayMode;
  memset(&displayMode, 0, sizeof(displayMode));
  RenderContext.Direct3DObject->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);

  D3DPRESENT_PARAMETERS presentParameters;
  FillPresentParameters(&presentParameters, displayMode.Format);

  RenderContext.Direct3DObject->CreateDevice(D3DADAPTER_DEFAULT, deviceType, RenderContext.MainWindow,
                                             behaviourFlags, &presentParameters, &RenderContext.Device);
  if (RenderContext.Device == NULL) return;

  CreateGlowTargets();
  InitBlurPrograms();
  CreateScreenQuad();
  if (FAILED(LoadMesh())) CreateFallbackSphere();

  SetDefaultMaterial();
  SetDefaultLight();
  RenderContext.Device->SetRenderState(D3DRS_LIGHTING, TRUE);
  SetDefaultViewport();

  D3DXMATRIX projection;
  BuildSceneProjection(&projection);
  RenderContext.Device->SetTransform(D3DTS_PROJECTION, &projection);

  RenderContext.Device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  RenderContext.Device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  RenderContext.Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

void ShutdownRenderer() {
  ShutdownBlurPrograms();

  if (RenderContext.GlowCurrent != NULL) RenderContext.GlowCurrent->Release();
  if (RenderContext.GlowSpare != NULL) RenderContext.GlowSpare->Release();
  if (RenderContext.GlowDepth != NULL) RenderContext.GlowDepth->Release();
  if (RenderContext.ScreenQuadBuffer != NULL) RenderContext.ScreenQuadBuffer->Release();

  if (RenderContext.Materials != NULL) delete[] RenderContext.Materials;
  if (RenderContext.MaterialTextures != NULL) {
    for (DWORD i = 0; i < RenderContext.MaterialCount; i++) {
      if (RenderContext.MaterialTextures[i] != NULL) RenderContext.MaterialTextures[i]->Release();
    }
    delete[] RenderContext.MaterialTextures;
  }
  if (RenderContext.Mesh != NULL) RenderContext.Mesh->Release();

  if (RenderContext.Device != NULL) RenderContext.Device->Release();
  if (RenderContext.Direct3DObject != NULL) RenderContext.Direct3DObject->Release();
}
