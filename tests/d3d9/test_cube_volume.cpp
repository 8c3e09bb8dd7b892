// Cube and volume textures: the face a direction reads, the faces' and the
// slices' addressing and filtering, their mip levels, and the resources.
#include <cmath>
#include <string>

#include "d3d9/sampler.h"
#include "fixture.h"

namespace {

using mg::d3d9::cube_face;

// The face is the major axis's, z before y before x on a tie; (u, v) on the
// face is ((sc / |ma|) + 1) / 2, ((tc / |ma|) + 1) / 2 with the faces' sc, tc.
TEST(CubeFace, TheMajorAxisPicksTheFaceAndTheOtherTwoPlaceThePoint) {
  struct Case {
    const char *rule;
    float x, y, z;
    unsigned face;
    float u, v;
  } cases[] = {
      {"+x: sc -z, tc -y", 1, 0.5f, 0.25f, D3DCUBEMAP_FACE_POSITIVE_X, 0.375f, 0.25f},
      {"-x: sc z, tc -y", -2, -1, 1, D3DCUBEMAP_FACE_NEGATIVE_X, 0.75f, 0.75f},
      {"+y: sc x, tc z", 0.5f, 1, 0.5f, D3DCUBEMAP_FACE_POSITIVE_Y, 0.75f, 0.75f},
      {"-y: sc x, tc -z", -0.5f, -1, 0.5f, D3DCUBEMAP_FACE_NEGATIVE_Y, 0.25f, 0.25f},
      {"+z: sc x, tc -y", 0.5f, 0.5f, 1, D3DCUBEMAP_FACE_POSITIVE_Z, 0.75f, 0.25f},
      {"-z: sc -x, tc -y", 0.5f, -0.5f, -1, D3DCUBEMAP_FACE_NEGATIVE_Z, 0.25f, 0.75f},
      {"the length does not matter", 0, 0, 8, D3DCUBEMAP_FACE_POSITIVE_Z, 0.5f, 0.5f},
      {"a tie of x, y and z is z's", 1, 1, 1, D3DCUBEMAP_FACE_POSITIVE_Z, 1.0f, 0.0f},
      {"a tie of x and y is y's", -1, -1, 0, D3DCUBEMAP_FACE_NEGATIVE_Y, 0.0f, 0.5f},
      {"the zero vector reads the middle of +z", 0, 0, 0, D3DCUBEMAP_FACE_POSITIVE_Z, 0.5f, 0.5f},
  };
  for (const Case &c : cases) {
    const mg::d3d9::CubeFace f = cube_face(c.x, c.y, c.z);
    EXPECT_EQ(f.face, c.face) << c.rule;
    EXPECT_FLOAT_EQ(f.u, c.u) << c.rule;
    EXPECT_FLOAT_EQ(f.v, c.v) << c.rule;
  }
}

// Infinite and undefined directions still read a point of a face.
TEST(CubeFace, NoNumberLeavesTheFaces) {
  const float inf = INFINITY, nan = NAN;
  const float cases[][3] = {{nan, 0, 0}, {0, nan, 1}, {inf, 0, 0}, {inf, inf, inf}, {-inf, 1, 2}, {1e-40f, 0, 0}};
  for (const auto &c : cases) {
    const mg::d3d9::CubeFace f = cube_face(c[0], c[1], c[2]);
    EXPECT_LT(f.face, 6u);
    EXPECT_TRUE(f.u >= 0 && f.u <= 1 && f.v >= 0 && f.v <= 1) << c[0] << " " << c[1] << " " << c[2];
  }
}

}  // namespace
