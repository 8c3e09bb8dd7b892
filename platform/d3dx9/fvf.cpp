// Flexible vertex formats: element order position, blend weights, normal, point size,
// diffuse, specular, texture coordinate sets 0..7.
#include <stdarg.h>
#include <stdio.h>

#include "d3dx9_internal.h"

void D3dxReport(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "meshglow d3dx9: %s\n", line);
}

bool DescribeFvf(DWORD fvf, FvfLayout *layout) {
  FvfLayout l;
  const DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                      D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xffff0000u;
  if (fvf & ~known) return false;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case 0: break;
    case D3DFVF_XYZ: l.positionBytes = 12; break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW: l.positionBytes = 16; break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4: case D3DFVF_XYZB5:
      l.positionBytes = 12;
      l.betaBytes = 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZRHW) / 2);  // B1 0x6 .. B5 0xe
      break;
    default: return false;
  }
  UINT at = l.positionBytes + l.betaBytes;
  if (fvf & D3DFVF_NORMAL) { l.normal = (int)at; at += 12; }
  if (fvf & D3DFVF_PSIZE) { l.pointSize = (int)at; at += 4; }
  if (fvf & D3DFVF_DIFFUSE) { l.diffuse = (int)at; at += 4; }
  if (fvf & D3DFVF_SPECULAR) { l.specular = (int)at; at += 4; }
  l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (l.texCount > 8) return false;
  static const UINT kFloatsOfFormat[4] = {2, 3, 4, 1};  // D3DFVF_TEXTUREFORMAT2, 3, 4, 1
  for (UINT i = 0; i < l.texCount; i++) {
    l.tex[i] = (int)at;
    l.texBytes[i] = 4 * kFloatsOfFormat[(fvf >> (16 + 2 * i)) & 3];
    at += l.texBytes[i];
  }
  l.stride = at;
  *layout = l;
  return true;
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) {
  FvfLayout l;
  return DescribeFvf(fvf, &l) ? l.stride : 0;
}
