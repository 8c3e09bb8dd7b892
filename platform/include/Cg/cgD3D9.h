// The Direct3D 9 layer of the Cg runtime: loads compiled programs as shaders on one device,
// binds them and sets their parameters (kept while unbound when shadowing is on).
#ifndef MESHGLOW_CG_CGD3D9_H
#define MESHGLOW_CG_CGD3D9_H

#include <Cg/cg.h>
#include <d3d9.h>

#ifdef __cplusplus
extern "C" {
#endif

// NULL lets go of the device and of every shader made on it.
HRESULT CGENTRY cgD3D9SetDevice(IDirect3DDevice9 *pDevice);
IDirect3DDevice9 *CGENTRY cgD3D9GetDevice(void);

CGprofile CGENTRY cgD3D9GetLatestVertexProfile(void);
CGprofile CGENTRY cgD3D9GetLatestPixelProfile(void);

HRESULT CGENTRY cgD3D9LoadProgram(CGprogram prog, CGbool paramShadowing, DWORD assemFlags);
HRESULT CGENTRY cgD3D9UnloadProgram(CGprogram prog);
HRESULT CGENTRY cgD3D9BindProgram(CGprogram prog);

// floats: as many as the parameter's type holds.
HRESULT CGENTRY cgD3D9SetUniform(CGparameter param, const void *floats);
// Fills the parameter row by row; a smaller parameter takes the upper-left part.
HRESULT CGENTRY cgD3D9SetUniformMatrix(CGparameter param, const D3DMATRIX *matrix);
HRESULT CGENTRY cgD3D9SetTexture(CGparameter param, IDirect3DBaseTexture9 *tex);

#ifdef __cplusplus
}
#endif

#endif
