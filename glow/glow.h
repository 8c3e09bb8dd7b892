// The glow post-process: two reduced-size targets, the screen quad, the Cg
// blur programs and the making of the blurred glow image.
#ifndef MESHGLOW_GLOW_GLOW_H
#define MESHGLOW_GLOW_GLOW_H

#include <d3d9.h>
#include <d3dx9.h>
#include <stdint.h>

// The glow works at one sixth of the screen's size on each axis.
const float GlowScale = 1.0f / 6.0f;
const int BlurIterations = 8;

enum BlurDirection : uint32_t { Left = 0, Right = 1, Up = 2, Down = 3 };

// The five-float vertex of the screen quad: position, then texture coordinate.
struct ScreenQuadVertex {
  float x, y, z;
  float u, v;
};

void CreateGlowTargets();
void CreateScreenQuad();
void DrawScreenQuad(bool linearFilter);

void InitBlurPrograms();
void RunBlurPass(BlurDirection direction, const D3DMATRIX *worldViewProj);
void ShutdownBlurPrograms();

void GenerateGlow();

// The orthographic projection in glow-target units (x from 0 to GlowWidth, y from
// 0 at the top to GlowHeight), set with identity world and view; the screen quad
// drawn under it fills whatever render target is bound.
void SetGlowTransforms(D3DXMATRIX *glowProjection);

// Whether start-up made every resource that the glow draws with.
bool GlowResourcesReady();

#endif
