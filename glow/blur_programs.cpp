// The Cg blur programs: compiled from "vs.cg" and "ps.cg" at start-up, bound
// for the draw of each blur pass.
#include <Cg/cg.h>
#include <Cg/cgD3D9.h>
#include <d3d9.h>

#include "glow/glow.h"
#include "render/render_context.h"

// Passed unchanged; they sum to 1.05, so each pass brightens the glow a little.
static const float BlurWeights[4] = {0.25f, 0.4f, 0.3f, 0.1f};

void InitBlurPrograms() {
  RenderContext.CgContext = cgCreateContext();
  cgD3D9SetDevice(RenderContext.Device);
  RenderContext.VertexProfile = cgD3D9GetLatestVertexProfile();
  RenderContext.PixelProfile = cgD3D9GetLatestPixelProfile();

  RenderContext.BlurVertexProgram =
      cgCreateProgramFromFile(RenderContext.CgContext, CG_SOURCE, "vs.cg", RenderContext.VertexProfile, NULL, NULL);
  RenderContext.BlurPixelProgram =
      cgCreateProgramFromFile(RenderContext.CgContext, CG_SOURCE, "ps.cg", RenderContext.PixelProfile, NULL, NULL);
  cgD3D9LoadProgram(RenderContext.BlurVertexProgram, CG_TRUE, 0);
  cgD3D9LoadProgram(RenderContext.BlurPixelProgram, CG_TRUE, 0);

  RenderContext.WorldViewProjParam = cgGetNamedParameter(RenderContext.BlurVertexProgram, "WorldViewProj");
  RenderContext.T0OffsetParam = cgGetNamedParameter(RenderContext.BlurVertexProgram, "T0_Offset");
  RenderContext.T1OffsetParam = cgGetNamedParameter(RenderContext.BlurVertexProgram, "T1_Offset");
  RenderContext.T2OffsetParam = cgGetNamedParameter(RenderContext.BlurVertexProgram, "T2_Offset");
  RenderContext.T3OffsetParam = cgGetNamedParameter(RenderContext.BlurVertexProgram, "T3_Offset");
  RenderContext.Texture0Param = cgGetNamedParameter(RenderContext.BlurPixelProgram, "Texture0");
  RenderContext.WeightParam = cgGetNamedParameter(RenderContext.BlurPixelProgram, "Weight");
}

// Offset k steps along the pass's direction: a u step is 1/GlowWidth and a v
// step 1/GlowHeight, each quotient in single precision.
static void BlurOffset(BlurDirection direction, int k, float offset[2]) {
  offset[0] = 0.0f;
  offset[1] = 0.0f;
  switch (direction) {
    case Left: offset[0] = (float)-k / RenderContext.GlowWidth; break;
    case Right: offset[0] = (float)k / RenderContext.GlowWidth; break;
    case Up: offset[1] = (float)-k / RenderContext.GlowHeight; break;
    case Down: offset[1] = (float)k / RenderContext.GlowHeight; break;
  }
}

void RunBlurPass(BlurDirection direction, const D3DMATRIX *worldViewProj) {
  cgD3D9SetUniformMatrix(RenderContext.WorldViewProjParam, worldViewProj);

  const float noOffset[2] = {0.0f, 0.0f};
  cgD3D9SetUniform(RenderContext.T0OffsetParam, noOffset);
  CGparameter stepParams[3] = {RenderContext.T1OffsetParam, RenderContext.T2OffsetParam, RenderContext.T3OffsetParam};
  for (int k = 1; k <= 3; k++) {
    float offset[2];
    BlurOffset(direction, k, offset);
    cgD3D9SetUniform(stepParams[k - 1], offset);
  }
  cgD3D9SetTexture(RenderContext.Texture0Param, RenderContext.GlowCurrent);
  cgD3D9SetUniform(RenderContext.WeightParam, BlurWeights);

  cgD3D9BindProgram(RenderContext.BlurVertexProgram);
  cgD3D9BindProgram(RenderContext.BlurPixelProgram);
  DrawScreenQuad(false);
  RenderContext.Device->SetPixelShader(NULL);
  RenderContext.Device->SetVertexShader(NULL);
}

// The Cg layer lets go of the device before any Direct3D object is released.
void ShutdownBlurPrograms() {
  cgDestroyProgram(RenderContext.BlurVertexProgram);
  cgDestroyProgram(RenderContext.BlurPixelProgram);
  cgD3D9SetDevice(NULL);
  cgDestroyContext(RenderContext.CgContext);
}
