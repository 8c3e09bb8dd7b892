// IDirect3DVertexShader9 / IDirect3DPixelShader9: the device's shader objects.
//
// The device's CreateVertexShader / CreatePixelShader forward here. A shader
// object holds the original tokens (GetFunction), the decoded Program and its
// Executable, and, while the application references it, the device (counted
// as the device's other resources are).
#ifndef MESHGLOW_SHADER_OBJECTS_H
#define MESHGLOW_SHADER_OBJECTS_H

#include <windows.h>

struct IDirect3DDevice9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;

namespace mg::shader {

struct Program;
class Executable;

// Decodes and validates the tokens (at most 64K of them, ending in the end
// token). On success *out is a new object with one reference. On failure
// *out is null, the result is D3DERR_INVALIDCALL and one line goes to stderr:
// "meshglow d3d9: CreateVertexShader: token 12 (0x...): <why>".
HRESULT create_vertex_shader(IDirect3DDevice9 *device, const DWORD *tokens,
                             IDirect3DVertexShader9 **out);
HRESULT create_pixel_shader(IDirect3DDevice9 *device, const DWORD *tokens,
                            IDirect3DPixelShader9 **out);

// SetVertexShader / SetPixelShader: a bound shader lives on after the
// application's last Release until it is unbound, and a binding does not
// keep the device alive (the device's own counting of bound resources).
void bind_shader(IDirect3DVertexShader9 *shader);
void bind_shader(IDirect3DPixelShader9 *shader);
void unbind_shader(IDirect3DVertexShader9 *shader);
void unbind_shader(IDirect3DPixelShader9 *shader);

// The decoded program and its run form; null for a null shader.
const Program *program_of(IDirect3DVertexShader9 *shader);
const Program *program_of(IDirect3DPixelShader9 *shader);
const Executable *executable_of(IDirect3DVertexShader9 *shader);
const Executable *executable_of(IDirect3DPixelShader9 *shader);

}  // namespace mg::shader

#endif
