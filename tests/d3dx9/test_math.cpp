// D3DX math against the published formulas, row vectors times matrices.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Compares with an absolute tolerance, since trigonometric results are inexact: the cosine of a
// float half pi is tiny but not zero. `what` names the case in a failure.
void ExpectMatrixNear(const D3DXMATRIX &got, const D3DXMATRIX &want, const std::string &what) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_NEAR(got.m[r][c], want.m[r][c], 1e-5f) << what << " at row " << r << " column " << c;
}

void ExpectVectorNear(const D3DXVECTOR3 &got, const D3DXVECTOR3 &want, const std::string &what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// `make` is run by the loop at the end of the test, not while the table is built. One entry
// captures a local by reference, which works because the table lives no longer than that local.
struct MatrixCase {
  const char *name;
  std::function<D3DXMATRIX()> make;
  D3DXMATRIX want;
};

// Turns a one-angle D3DX function with an output pointer into an expression. It serves the tested
// rotations and also builds expected matrices, so the yaw, pitch, roll and axis cases rely on the
// plain rotation cases being right.
D3DXMATRIX Make(D3DXMATRIX *(*f)(D3DXMATRIX *, FLOAT), FLOAT a) {
  D3DXMATRIX m;
  f(&m, a);
  return m;
}

const float kHalfPi = D3DX_PI / 2;

TEST(D3dxMath, MatricesFollowThePublishedFormulas) {
  const float aspect = 800.0f / 600.0f;
  // ys is the cotangent of half the 45-degree field of view, about 2.414. q is far / (far - near);
  // the same formula gives 3 / (3 - 1) = 1.5 in the 90-degree case.
  const float ys = 1.0f / tanf(D3DX_PI / 8), q = 1000.0f / (1000.0f - 0.1f);
  // D3DX functions return their output pointer, and each lambda copies the matrix from it before
  // its local m ends. In the orthographic cases depth scales by 1 / (far - near): for 2..4 that is
  // 0.5, with offset -2 * 0.5 = -1. A bottom of 100 and a top of 0 make the y scale 2 / (0 - 100)
  // = -0.02. The axis (0, 2, 0) has length 2, so RotationAxis has to normalize it to match
  // RotationY.
  const MatrixCase cases[] = {
      {"Identity", [] { D3DXMATRIX m; return *D3DXMatrixIdentity(&m); },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"viewer's perspective",
       [&] { D3DXMATRIX m; return *D3DXMatrixPerspectiveFovLH(&m, D3DX_PI / 4, aspect, 0.1f, 1000.0f); },
       D3DXMATRIX(ys / aspect, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -0.1f * q, 0)},
      {"perspective 90 degrees square",
       [] { D3DXMATRIX m; return *D3DXMatrixPerspectiveFovLH(&m, kHalfPi, 1.0f, 1.0f, 3.0f); },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0)},
      {"glow composite ortho",
       [] { D3DXMATRIX m; return *D3DXMatrixOrthoOffCenterLH(&m, 0, 133.33334f, 100.0f, 0, 0, 1); },
       D3DXMATRIX(2 / 133.33334f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1)},
      {"ortho off centre, depth 2..4",
       [] { D3DXMATRIX m; return *D3DXMatrixOrthoOffCenterLH(&m, -1, 3, -2, 2, 2, 4); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -0.5f, 0, -1, 1)},
      {"Translation", [] { D3DXMATRIX m; return *D3DXMatrixTranslation(&m, 1, 2, 3); },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)},
      {"Scaling", [] { D3DXMATRIX m; return *D3DXMatrixScaling(&m, 2, 3, 4); },
       D3DXMATRIX(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)},
      {"RotationX", [] { return Make(D3DXMatrixRotationX, kHalfPi); },
       D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
      {"RotationY", [] { return Make(D3DXMatrixRotationY, kHalfPi); },
       D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
      {"RotationZ", [] { return Make(D3DXMatrixRotationZ, kHalfPi); },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"yaw alone is RotationY", [] { D3DXMATRIX m; return *D3DXMatrixRotationYawPitchRoll(&m, 0.4f, 0, 0); },
       Make(D3DXMatrixRotationY, 0.4f)},
      {"pitch alone is RotationX", [] { D3DXMATRIX m; return *D3DXMatrixRotationYawPitchRoll(&m, 0, 0.4f, 0); },
       Make(D3DXMatrixRotationX, 0.4f)},
      {"roll, then pitch, then yaw",
       [] { D3DXMATRIX m; return *D3DXMatrixRotationYawPitchRoll(&m, 0.3f, 0.5f, 0.7f); },
       Make(D3DXMatrixRotationZ, 0.7f) * Make(D3DXMatrixRotationX, 0.5f) * Make(D3DXMatrixRotationY, 0.3f)},
      {"RotationAxis about Y", [] { D3DXVECTOR3 a(0, 2, 0); D3DXMATRIX m; return *D3DXMatrixRotationAxis(&m, &a, 0.9f); },
       Make(D3DXMatrixRotationY, 0.9f)},
      {"LookAtLH from -5 on Z",
       [] {
         // The last row holds minus the dot product of each camera axis with the eye; for z that
         // is -(1 * -5) = 5, which moves the eye to the origin.
         D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
         D3DXMATRIX m;
         return *D3DXMatrixLookAtLH(&m, &eye, &at, &up);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)},
      {"LookAtLH along +X",
       [] {
         // The camera's z axis is (1, 0, 0), and its x axis is up cross z = (0, 0, -1). These axes
         // form the columns, and the eye (1, 2, 3) gives the last row 3, -2, -1.
         D3DXVECTOR3 eye(1, 2, 3), at(2, 2, 3), up(0, 1, 0);
         D3DXMATRIX m;
         return *D3DXMatrixLookAtLH(&m, &eye, &at, &up);
       },
       D3DXMATRIX(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, -1, 1)},
      {"Transpose",
       [] {
         D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
         // Input and output are the same matrix, so an element must not be overwritten before its
         // mirror has been read.
         return *D3DXMatrixTranspose(&m, &m);
       },
       D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16)},
      {"Multiply applies the first matrix first",
       [] {
         D3DXMATRIX t, s, m;
         D3DXMatrixTranslation(&t, 1, 0, 0);
         D3DXMatrixScaling(&s, 2, 2, 2);
         // A row vector meets t first: x becomes (x + 1) * 2 = 2x + 2, hence the 2 in the last
         // row. The opposite order would leave 1 there.
         return *D3DXMatrixMultiply(&m, &t, &s);
       },
       D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1)},
      {"Multiply in place",
       [] {
         D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
         D3DXMATRIX b(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1);  // swaps columns 1 and 2
         // The output is also the left operand, so writing results straight into it would spoil
         // the rest of each row.
         return *D3DXMatrixMultiply(&a, &a, &b);
       },
       D3DXMATRIX(1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13, 15, 14, 16)},
      {"Inverse of scale and translation",
       [] {
         D3DXMATRIX m(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1);
         // Works in place and with a null determinant pointer. The translation is negated and
         // divided by the scale: -1/2, -2/4, -3/8.
         return *D3DXMatrixInverse(&m, nullptr, &m);
       },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1)},
  };
  for (const MatrixCase &c : cases) ExpectMatrixNear(c.make(), c.want, c.name);
}

TEST(D3dxMath, InverseOfAGeneralMatrixAndItsDeterminant) {
  // The first row gives 2 * 17 - 1 * 17 + 0 - 3 * 51 = -136, well away from zero, so the inverse
  // exists.
  D3DXMATRIX m(2, 1, 0, 3, 1, 3, 2, 0, 0, 1, 4, 1, 5, 0, 1, 2), inv, id;
  FLOAT det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  // Cofactor expansion along the first row.
  EXPECT_NEAR(det, -136.0f, 1e-3f);
  EXPECT_NEAR(D3DXMatrixDeterminant(&m), det, 1e-3f);
  // This call also fills `id`, which the next line reuses, so the two must stay in this order.
  // Checking both products covers a left and a right inverse.
  ExpectMatrixNear(m * inv, *D3DXMatrixIdentity(&id), "m x inverse");
  ExpectMatrixNear(inv * m, id, "inverse x m");
}

TEST(D3dxMath, InverseOfASingularMatrixFailsAndLeavesTheOutputAlone) {
  // The second row is twice the first, so the determinant is 0. The sevens in `out` would reveal a
  // partial write, and `det` starts at 1 to show that it is set even on failure.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1), out(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  D3DXMATRIX before = out;
  FLOAT det = 1;
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  EXPECT_TRUE(out == before);
}

TEST(D3dxMath, VectorFunctions) {
  // The dot product is 4 + 10 + 18 = 32, and the cross product is (12 - 15, 12 - 6, 5 - 8).
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6), r;
  EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 32.0f);
  ExpectVectorNear(*D3DXVec3Cross(&r, &a, &b), D3DXVECTOR3(-3, 6, -3), "cross");
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  ExpectVectorNear(*D3DXVec3Cross(&r, &x, &y), D3DXVECTOR3(0, 0, 1), "x cross y is z");
  D3DXVECTOR3 v(3, 4, 0), zero(0, 0, 0);
  EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 5.0f);
  ExpectVectorNear(*D3DXVec3Normalize(&r, &v), D3DXVECTOR3(0.6f, 0.8f, 0), "normalize");
  // A zero vector has no direction; the result must be zero rather than NaN from a division by its
  // length.
  ExpectVectorNear(*D3DXVec3Normalize(&r, &zero), zero, "normalize zero");

  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, 1, 1, 1);
  ExpectVectorNear(*D3DXVec3TransformCoord(&r, &a, &t), D3DXVECTOR3(2, 3, 4), "coord moves");
  // A normal is transformed with w = 0, so the translation row drops out.
  ExpectVectorNear(*D3DXVec3TransformNormal(&r, &a, &t), a, "normal ignores translation");
  // The 4 in the corner makes w = 4, so x becomes 2 * 1 / 4 = 0.5 after the divide.
  s = D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4);
  ExpectVectorNear(*D3DXVec3TransformCoord(&r, &a, &s), D3DXVECTOR3(0.5f, 1, 1.5f), "coord divides by w");
  D3DXVECTOR4 h;
  // Unlike TransformCoord, this keeps w and does not divide by it.
  D3DXVec3Transform(&h, &a, &s);
  EXPECT_FLOAT_EQ(h.w, 4.0f);
}

// The viewer's own transforms: what the camera at the origin sees of a model at +Z.
TEST(D3dxMath, YawTurnsTheFrontLeftAndPitchTurnsItUp) {
  // A yaw of 0.2 takes the point to x = -sin 0.2, about -0.199; a pitch of 0.2 takes it to y =
  // +0.199. Only the signs are tested, since they fix the direction of turning.
  D3DXVECTOR3 front(0, 0, -1), r;  // the side that faces the camera
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, 0.2f, 0, 0);
  D3DXVec3TransformCoord(&r, &front, &m);
  EXPECT_LT(r.x, 0.0f) << "yaw moves the front to the left";
  D3DXMatrixRotationYawPitchRoll(&m, 0, 0.2f, 0);
  D3DXVec3TransformCoord(&r, &front, &m);
  EXPECT_GT(r.y, 0.0f) << "pitch moves the front up";
}

TEST(D3dxMath, ProjectionMapsNearAndFarToZeroAndOne) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 4, 800.0f / 600.0f, 0.1f, 1000.0f);
  // At depth 200 the view reaches 200 * tan(22.5 degrees) above the centre, so `top` lies on the
  // upper edge and must land on y = 1 after the divide by w.
  D3DXVECTOR3 nearP(0, 0, 0.1f), farP(0, 0, 1000.0f), top(0, 200 * tanf(D3DX_PI / 8), 200), r;
  EXPECT_NEAR(D3DXVec3TransformCoord(&r, &nearP, &p)->z, 0.0f, 1e-5f);
  EXPECT_NEAR(D3DXVec3TransformCoord(&r, &farP, &p)->z, 1.0f, 1e-5f);
  EXPECT_NEAR(D3DXVec3TransformCoord(&r, &top, &p)->y, 1.0f, 1e-5f);

  D3DXMatrixOrthoOffCenterLH(&p, 0, 133.33334f, 100.0f, 0, 0, 1);
  // With bottom 100 and top 0, y grows downwards, so the origin maps to the top left corner (-1,
  // 1).
  D3DXVECTOR3 topLeft(0, 0, 0), bottomRight(133.33334f, 100, 1);
  ExpectVectorNear(*D3DXVec3TransformCoord(&r, &topLeft, &p), D3DXVECTOR3(-1, 1, 0), "ortho top left");
  ExpectVectorNear(*D3DXVec3TransformCoord(&r, &bottomRight, &p), D3DXVECTOR3(1, -1, 1), "ortho bottom right");
}

TEST(D3dxMath, OperatorsAndColours) {
  D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), id;
  D3DXMatrixIdentity(&id);
  // Exact comparison works here because small integers and their doubles have exact float values.
  EXPECT_TRUE(a * id == a);
  EXPECT_TRUE((a + a) == a * 2.0f);
  EXPECT_TRUE((a - a) * 3.0f == D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  // Row and column count from zero: row 2, column 1 is element 2 * 4 + 1 = 9, which holds 10.
  EXPECT_EQ(a(2, 1), 10.0f);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
  EXPECT_FALSE(D3DXMatrixIsIdentity(&a));

  D3DXVECTOR3 v(1, 2, 3);
  EXPECT_TRUE(v + v == 2.0f * v);
  EXPECT_TRUE(-v == D3DXVECTOR3(-1, -2, -3));
  EXPECT_TRUE(v / 2.0f == D3DXVECTOR3(0.5f, 1, 1.5f));

  // The packed value is 0xAARRGGBB. 128 / 255 and 64 / 255 have no exact float value, so
  // converting back must still arrive at 0x80 and 0x40.
  D3DXCOLOR c(0x80ff4000u);
  EXPECT_NEAR(c.a, 128 / 255.0f, 1e-6f);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ((DWORD)c, 0x80ff4000u);
}

}  // namespace
