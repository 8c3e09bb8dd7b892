// Texture wrapping (D3DRS_WRAP0..15): a wrapped coordinate of texture n is
// interpolated round a cylinder where 0 and 1 meet, the shorter way between
// vertices; the others across the plane.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct WrapCase {
  const char *rule;
  D3DRENDERSTATETYPE state;
  DWORD value;
  float u0, u1;          // u at the quad's left and right edges
  const char *expected;  // row 8's texels: R G B W for texels 0..3
};

class WrapTest : public DeviceTest {
 protected:
  // Row 8's pixels as the texels they show.
  std::string Row8() {
    const std::vector<D3DCOLOR> p = Read();
    std::string row;
    for (int x = 0; x < 16; ++x) {
      const D3DCOLOR v = p[8 * 16 + x];
      row += v == 0xFFFF0000 ? 'R' : v == 0xFF00FF00 ? 'G' : v == 0xFF0000FF ? 'B' : v == 0xFFFFFFFF ? 'W' : '?';
    }
    return row;
  }
};

TEST_F(WrapTest, WrapStatesInterpolateTheirCoordinatesTheShorterWayRoundTheCylinder) {
  const WrapCase cases[] = {
      {"no wrapping: 0.96 to 0.16 runs back across the texture", D3DRS_WRAP0, 0, 0.96f, 0.16f, "WWWWWBBBBBGGGGGR"},
      {"u wraps: 0.96 to 0.16 crosses the seam at 1", D3DRS_WRAP0, D3DWRAPCOORD_0, 0.96f, 0.16f, "WWWWRRRRRRRRRRRR"},
      {"u wraps the other way: 0.16 to 0.96 crosses the seam at 0", D3DRS_WRAP0, D3DWRAPCOORD_0, 0.16f, 0.96f,
       "RRRRRRRRRRRRRWWW"},
      {"v alone wraps: u runs across", D3DRS_WRAP0, D3DWRAPCOORD_1, 0.96f, 0.16f, "WWWWWBBBBBGGGGGR"},
      {"WRAP1 is texture 1's: texture 0's u runs across", D3DRS_WRAP1, D3DWRAPCOORD_0, 0.96f, 0.16f,
       "WWWWWBBBBBGGGGGR"},
      {"within half a unit the shorter way is across", D3DRS_WRAP0, D3DWRAPCOORD_0, 0.04f, 0.44f,
       "RRRRRRRRRGGGGGGG"},
  };
  IDirect3DTexture9 *t = MakeTexture(4, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  device_->SetTexture(0, t);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (const WrapCase &c : cases) {
    SCOPED_TRACE(c.rule);
    device_->SetRenderState(c.state, c.value);
    DrawScreen({{0, 0, 0.5f, 1, 0xFFFFFFFF, c.u0, 0.5f},
                {16, 0, 0.5f, 1, 0xFFFFFFFF, c.u1, 0.5f},
                {0, 16, 0.5f, 1, 0xFFFFFFFF, c.u0, 0.5f},
                {16, 0, 0.5f, 1, 0xFFFFFFFF, c.u1, 0.5f},
                {16, 16, 0.5f, 1, 0xFFFFFFFF, c.u1, 0.5f},
                {0, 16, 0.5f, 1, 0xFFFFFFFF, c.u0, 0.5f}});
    EXPECT_EQ(Row8(), c.expected) << "a triangle";
    // A line along row 8 interpolates the same way round.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const ScreenVertex line[] = {{0, 8, 0.5f, 1, 0xFFFFFFFF, c.u0, 0.5f}, {16, 8, 0.5f, 1, 0xFFFFFFFF, c.u1, 0.5f}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof line[0]), D3D_OK);
    EXPECT_EQ(Row8(), c.expected) << "a line";
    device_->SetRenderState(c.state, 0);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
