// Loading the model: normals, materials, textures, the message boxes and the
// sphere that stands in for a model that cannot be loaded.
#include <string>

#include "render/render_context.h"
#include "render_fixture.h"

namespace {

// Two triangles without normals; two materials naming one texture, a third
// naming a texture that does not exist, then one naming a texture that does.
const char *const NoNormalsModelX = R"(xof 0303txt 0032
Mesh flat {
  4;
  -10.0;-10.0;0.0;, -10.0;10.0;0.0;, 10.0;10.0;0.0;, 10.0;-10.0;0.0;;
  4;
  3;0,1,2;, 3;0,2,3;, 3;0,1,2;, 3;0,2,3;;
  MeshTextureCoords { 4; 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;; }
  MeshMaterialList {
    4; 4; 0, 1, 2, 3;;
    Material { 0.2;0.4;0.6;0.5;; 8.0; 0.1;0.1;0.1;; 0.0;0.0;0.0;; TextureFilename { "same.bmp"; } }
    Material { 0.9;0.8;0.7;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "same.bmp"; } }
    Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "missing.png"; } }
    Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "after.bmp"; } }
  }
}
)";

TEST_F(RendererTest, ModelWithNormalsIsUsedAsLoaded) {
  WriteFile("ufo3.x", MarkerModelX);
  StartRenderer();
  ASSERT_NE(RenderContext.Mesh, nullptr);
  EXPECT_TRUE(RenderContext.Mesh->GetFVF() & D3DFVF_NORMAL);
  EXPECT_EQ(RenderContext.MaterialCount, 3u);
  EXPECT_TRUE(boxes.empty());

  // The file's normal (0, 0, -1) reaches the mesh unchanged.
  void *vertices = NULL;
  ASSERT_EQ(RenderContext.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertices), D3D_OK);
  const float *first = (const float *)vertices;
  EXPECT_FLOAT_EQ(first[3], 0.0f);
  EXPECT_FLOAT_EQ(first[4], 0.0f);
  EXPECT_FLOAT_EQ(first[5], -1.0f);
  RenderContext.Mesh->UnlockVertexBuffer();
}

TEST_F(RendererTest, ModelWithoutNormalsGetsComputedNormalsInACopy) {
  WriteFile("ufo3.x", NoNormalsModelX);
  WriteSolidBmp("same.bmp", 255, 0, 0);
  WriteSolidBmp("after.bmp", 0, 255, 0);
  StartRenderer();
  ASSERT_NE(RenderContext.Mesh, nullptr);
  DWORD fvf = RenderContext.Mesh->GetFVF();
  EXPECT_EQ(fvf, (DWORD)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(RenderContext.Mesh->GetOptions(), (DWORD)D3DXMESH_SYSTEMMEM);

  // The faces are clockwise seen from -Z, so each vertex's normal points there.
  void *vertices = NULL;
  ASSERT_EQ(RenderContext.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertices), D3D_OK);
  DWORD stride = RenderContext.Mesh->GetNumBytesPerVertex();
  for (DWORD i = 0; i < RenderContext.Mesh->GetNumVertices(); i++) {
    const float *normal = (const float *)((const char *)vertices + i * stride) + 3;
    EXPECT_NEAR(normal[2], -1.0f, 1e-5f) << "vertex " << i;
  }
  RenderContext.Mesh->UnlockVertexBuffer();
}

TEST_F(RendererTest, MaterialsGetDimAmbientAndTheirTextures) {
  WriteFile("ufo3.x", NoNormalsModelX);
  WriteSolidBmp("same.bmp", 255, 0, 0);
  WriteSolidBmp("after.bmp", 0, 255, 0);
  StartRenderer();
  ASSERT_EQ(RenderContext.MaterialCount, 4u);
  ASSERT_NE(RenderContext.Materials, nullptr);
  ASSERT_NE(RenderContext.MaterialTextures, nullptr);

  const D3DMATERIAL9 &first = RenderContext.Materials[0];
  EXPECT_FLOAT_EQ(first.Ambient.r, 0.1f);
  EXPECT_FLOAT_EQ(first.Ambient.g, 0.1f);
  EXPECT_FLOAT_EQ(first.Ambient.b, 0.1f);
  EXPECT_FLOAT_EQ(first.Ambient.a, 0.5f);  // the diffuse alpha
  EXPECT_FLOAT_EQ(first.Diffuse.b, 0.6f);
  EXPECT_FLOAT_EQ(first.Power, 8.0f);

  // One file named twice gives two textures; the missing one gives one box
  // captioned with its name, and the material after it still gets its texture.
  EXPECT_NE(RenderContext.MaterialTextures[0], nullptr);
  EXPECT_NE(RenderContext.MaterialTextures[1], nullptr);
  EXPECT_NE(RenderContext.MaterialTextures[0], RenderContext.MaterialTextures[1]);
  EXPECT_EQ(RenderContext.MaterialTextures[2], nullptr);
  EXPECT_NE(RenderContext.MaterialTextures[3], nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not find texture map");
  EXPECT_EQ(boxes[0].caption, "missing.png");
}

TEST_F(RendererTest, MissingModelShowsOneBoxThenTheSphere) {
  StartRenderer();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not find .x !");
  EXPECT_EQ(boxes[0].caption, "Error Loading mesh...");
  ASSERT_NE(RenderContext.Mesh, nullptr);
  EXPECT_EQ(RenderContext.Mesh->GetNumFaces(), 2u * 20u * (20u - 1u));  // 20 slices, 20 stacks
  EXPECT_EQ(RenderContext.Materials, nullptr);
  EXPECT_EQ(RenderContext.MaterialTextures, nullptr);

  // The sphere is drawn: the centre of the frame shows its lit default material.
  RenderFrame();
  Image frame = ReadBackBuffer();
  ASSERT_EQ(frame.width, 800);
  EXPECT_GT(Blue(frame.at(400, 300)), 0);
}

TEST_F(RendererTest, BrokenModelShowsOneBox) {
  WriteFile("ufo3.x", "xof 0303txt 0032\nMesh broken { 4; 1.0;2.0;");
  StartRenderer();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not find .x !");
  EXPECT_NE(RenderContext.Mesh, nullptr);
}

}  // namespace

namespace {

// Without a window there is no device: the stand-in says so once, and the
// renderer draws nothing, crashes on nothing, and shuts down cleanly.
TEST_F(RendererTest, NoDeviceMeansNoFramesAndNoCrash) {
  WriteFile("ufo3.x", MarkerModelX);
  testing::internal::CaptureStderr();
  RenderContext.MainWindow = NULL;
  InitRenderer();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(RenderContext.Direct3DObject, nullptr);
  EXPECT_EQ(RenderContext.Device, nullptr);
  EXPECT_EQ(RenderContext.Mesh, nullptr);
  EXPECT_TRUE(boxes.empty());
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  RenderFrame();
  ShutdownRenderer();
  RenderContext = {};
}

}  // namespace
