// The glow: its image, the state it leaves, the composite and the switch.
#include <math.h>
#include <stdlib.h>

#include "app/app.h"
#include "app/view_state.h"
#include "glow/glow.h"
#include "render/render_context.h"
#include "render_fixture.h"

namespace {

class GlowTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    WriteFile("ufo3.x", MarkerModelX);
    CopyDataFile("vs.cg");
    CopyDataFile("ps.cg");
  }

  // The glowing subset alone, unblurred, drawn into the glow target as the
  // glow's first step draws it.
  Image UnblurredGlow() {
    IDirect3DDevice9 *device = RenderContext.Device;
    IDirect3DSurface9 *savedTarget = NULL, *savedDepth = NULL, *level = NULL;
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetDepthStencilSurface(RenderContext.GlowDepth);
    RenderContext.GlowCurrent->GetSurfaceLevel(0, &level);
    device->SetRenderTarget(0, level);
    level->Release();
    device->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    DrawMesh(true);
    device->EndScene();
    Image image = ReadTexture(RenderContext.GlowCurrent);
    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    savedTarget->Release();
    savedDepth->Release();
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    return image;
  }
};

TEST_F(GlowTest, GenerateGlowGivesTheDeviceBackToTheScene) {
  StartRenderer();
  ASSERT_NE(RenderContext.BlurVertexProgram, nullptr);
  ASSERT_NE(RenderContext.BlurPixelProgram, nullptr);
  IDirect3DTexture9 *atEntry = RenderContext.GlowCurrent;
  IDirect3DSurface9 *backBuffer = NULL, *autoDepth = NULL;
  RenderContext.Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  RenderContext.Device->GetDepthStencilSurface(&autoDepth);

  GenerateGlow();

  EXPECT_EQ(RenderContext.GlowCurrent, atEntry);
  IDirect3DSurface9 *target = NULL, *depth = NULL;
  RenderContext.Device->GetRenderTarget(0, &target);
  RenderContext.Device->GetDepthStencilSurface(&depth);
  EXPECT_EQ(target, backBuffer);
  EXPECT_EQ(depth, autoDepth);
  D3DVIEWPORT9 viewport;
  RenderContext.Device->GetViewport(&viewport);
  EXPECT_EQ(viewport.X, 0u);
  EXPECT_EQ(viewport.Y, 0u);
  EXPECT_EQ(viewport.Width, 800u);
  EXPECT_EQ(viewport.Height, 600u);
  EXPECT_FLOAT_EQ(viewport.MinZ, 0.0f);
  EXPECT_FLOAT_EQ(viewport.MaxZ, 1.0f);
  IDirect3DBaseTexture9 *stage0 = NULL;
  RenderContext.Device->GetTexture(0, &stage0);
  EXPECT_EQ(stage0, nullptr);
  IDirect3DVertexShader9 *vertexShader = NULL;
  IDirect3DPixelShader9 *pixelShader = NULL;
  RenderContext.Device->GetVertexShader(&vertexShader);
  RenderContext.Device->GetPixelShader(&pixelShader);
  EXPECT_EQ(vertexShader, nullptr);
  EXPECT_EQ(pixelShader, nullptr);
  for (IUnknown *held : {(IUnknown *)target, (IUnknown *)depth, (IUnknown *)backBuffer, (IUnknown *)autoDepth}) {
    if (held != NULL) held->Release();
  }
}

TEST_F(GlowTest, BlurKeepsTheGlowCentredOnItsSubset) {
  StartRenderer();
  Image unblurred = UnblurredGlow();
  ASSERT_EQ(unblurred.width, 133);
  ASSERT_EQ(unblurred.height, 100);
  Centroid drawn = BrightnessCentroid(unblurred);
  ASSERT_GT(drawn.count, 20u);

  GenerateGlow();
  Image blurred = ReadTexture(RenderContext.GlowCurrent);
  Centroid glow = BrightnessCentroid(blurred);
  // The blur spreads the subset: more texels lit, centre in place to a texel
  // (a half-texel slip in every one of the 32 passes would move it by many).
  EXPECT_GT(glow.count, drawn.count * 2);
  EXPECT_NEAR(glow.x, drawn.x, 1.0);
  EXPECT_NEAR(glow.y, drawn.y, 1.0);
}

TEST_F(GlowTest, CompositeAddsLightAroundTheGlowingSubsetOnly) {
  StartRenderer();
  ViewState.GlowEnabled = false;
  RenderFrame();
  Image plain = ReadBackBuffer();
  ViewState.GlowEnabled = true;
  RenderFrame();
  Image glowing = ReadBackBuffer();
  ASSERT_EQ(plain.width, 800);
  ASSERT_EQ(glowing.width, 800);

  // The marker covers roughly x 443..485, y 236..279 on screen.
  const int cx = 464, cy = 258;
  long nearGain = 0, farGain = 0;
  for (int y = 0; y < 600; y++) {
    for (int x = 0; x < 800; x++) {
      uint32_t a = plain.at(x, y), b = glowing.at(x, y);
      int gain = (Red(b) - Red(a)) + (Green(b) - Green(a)) + (Blue(b) - Blue(a));
      ASSERT_GE(gain, 0) << "the composite only adds light, at " << x << "," << y;
      double distance = hypot(x - cx, y - cy);
      if (distance < 60) nearGain += gain;
      if (distance > 200) farGain += gain;
    }
  }
  EXPECT_GT(nearGain, 10000);
  EXPECT_EQ(farGain, 0);
}

TEST_F(GlowTest, TheGKeySwitchesTheGlowForTheNextFrame) {
  StartRenderer();
  // The first composite switches sampler 0 to linear filtering for good, so
  // the frames compared are those after it.
  RenderFrame();
  RenderFrame();
  Image on = ReadBackBuffer();
  WindowProc(NULL, WM_CHAR, 'g', 1);
  EXPECT_FALSE(ViewState.GlowEnabled);
  RenderFrame();
  Image off = ReadBackBuffer();
  WindowProc(NULL, WM_CHAR, 'G', 1);
  EXPECT_TRUE(ViewState.GlowEnabled);
  RenderFrame();
  Image again = ReadBackBuffer();

  // Above the backdrop, beside the marker's upper right corner, only the glow gives light.
  const int x = 490, y = 215;
  EXPECT_GT(Red(on.at(x, y)) + Green(on.at(x, y)) + Blue(on.at(x, y)), 0);
  EXPECT_EQ(off.at(x, y), 0xFF000000u);
  EXPECT_EQ(again.at(x, y), on.at(x, y));
}

TEST_F(GlowTest, BrokenPixelProgramLeavesTheSceneDrawn) {
  WriteFile("ps.cg", "float4 main(float2 t : TEXCOORD0) : COLOR { return undefined_thing; }\n");
  StartRenderer();
  EXPECT_EQ(RenderContext.BlurPixelProgram, nullptr);
  for (int i = 0; i < 2; i++) RenderFrame();
  Image frame = ReadBackBuffer();
  ASSERT_EQ(frame.width, 800);
  EXPECT_GT(Red(frame.at(464, 258)), 120);  // the marker is still drawn
}

}  // namespace
