// Turns the data objects of a parsed .x file into the one mesh that D3DX's loader makes:
// every mesh of the frame hierarchy in world space, polygons as triangle fans, vertices
// split where their normals differ, faces sorted by material.
#ifndef MESHGLOW_XFILE_MESH_BUILDER_H
#define MESHGLOW_XFILE_MESH_BUILDER_H

#include "document.h"
#include "xfile.h"

namespace xfile {

// Throws Error, blaming the object at fault.
void BuildMesh(const Document &doc, MeshData *out);

}  // namespace xfile

#endif
