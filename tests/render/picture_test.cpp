// The picture the application draws under the user's controls.
#include <math.h>

#include "app/app.h"
#include "app/view_state.h"
#include "render/render_context.h"
#include "render_fixture.h"

namespace {

// The marker (subset 1) is lit red with a red emissive part; the backdrop grey.
bool IsMarker(uint32_t p) { return Red(p) > 120 && Green(p) < 40 && Blue(p) < 40; }
bool IsDrawn(uint32_t p) { return (p & 0xFFFFFF) != 0; }

class PictureTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    WriteFile("ufo3.x", MarkerModelX);
    ViewState.GlowEnabled = false;
    StartRenderer();
  }
  Centroid MarkerAt(float yaw, float pitch, float distance) {
    ViewState.Yaw = yaw;
    ViewState.Pitch = pitch;
    ViewState.ModelDistance = distance;
    RenderFrame();
    return CentroidOf(ReadBackBuffer(), IsMarker);
  }
};

TEST_F(PictureTest, StartValuesCentreTheModel) {
  RenderFrame();
  Image frame = ReadBackBuffer();
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(frame.height, 600);
  // The backdrop spans x -30..30 and y -20..20 at z 200: symmetric about the centre.
  Centroid drawn = CentroidOf(frame, IsDrawn);
  ASSERT_GT(drawn.count, 1000u);
  EXPECT_NEAR(drawn.x, 399.5, 3.0);
  EXPECT_NEAR(drawn.y, 299.5, 3.0);
  // Corners far from the model stay the clear colour.
  EXPECT_EQ(frame.at(0, 0), 0xFF000000u);
  EXPECT_EQ(frame.at(799, 599), 0xFF000000u);
}

TEST_F(PictureTest, YawMovesTheFrontLeftAndPitchMovesItUp) {
  Centroid start = MarkerAt(0, 0, 200);
  ASSERT_GT(start.count, 50u);
  EXPECT_GT(start.x, 400);  // the marker sits right of and above the centre
  EXPECT_LT(start.y, 300);

  Centroid yawed = MarkerAt(20, 0, 200);
  EXPECT_LT(yawed.x, start.x - 10);
  EXPECT_NEAR(yawed.y, start.y, 3);

  Centroid pitched = MarkerAt(0, 20, 200);
  EXPECT_LT(pitched.y, start.y - 10);
  EXPECT_NEAR(pitched.x, start.x, 3);
}

TEST_F(PictureTest, UpAndDownKeysChangeTheSizeOnScreen) {
  RenderFrame();
  size_t atStart = CentroidOf(ReadBackBuffer(), IsMarker).count;
  for (int i = 0; i < 50; i++) WindowProc(NULL, WM_KEYDOWN, VK_UP, 1);
  EXPECT_FLOAT_EQ(ViewState.ModelDistance, 150.0f);
  RenderFrame();
  size_t nearer = CentroidOf(ReadBackBuffer(), IsMarker).count;
  for (int i = 0; i < 150; i++) WindowProc(NULL, WM_KEYDOWN, VK_DOWN, 1);
  RenderFrame();
  size_t farther = CentroidOf(ReadBackBuffer(), IsMarker).count;
  EXPECT_GT(nearer, atStart * 3 / 2);
  EXPECT_LT(farther, atStart * 2 / 3);
}

TEST_F(PictureTest, ModelAtTheViewerIsClippedNotGarbage) {
  // At distance 20 the marker (z -30) lies behind the viewer and the backdrop
  // fills the view; at 0 the backdrop sits on the eye and everything is cut.
  for (float distance : {20.0f, 0.05f, 0.0f, -5.0f}) {
    ViewState.ModelDistance = distance;
    RenderFrame();
    Image frame = ReadBackBuffer();
    ASSERT_EQ(frame.width, 800);
    size_t marker = CentroidOf(frame, IsMarker).count;
    EXPECT_EQ(marker, 0u) << "distance " << distance;
    for (uint32_t p : frame.pixels) {
      // Only the clear colour and the backdrop's own grey (or the blue patch) appear.
      bool grey = Red(p) == Green(p) && Green(p) == Blue(p);
      bool blue = Red(p) < 40 && Green(p) < 40;
      ASSERT_TRUE(grey || blue) << "distance " << distance << " pixel " << std::hex << p;
    }
  }
}

TEST_F(PictureTest, UntexturedSubsetShowsItsLitMaterialColour) {
  RenderFrame();
  Image frame = ReadBackBuffer();
  // Backdrop: diffuse 0.5 lit by the white light at N.L = 1/sqrt(3), plus the
  // material's ambient 0.1 under the light's white ambient.
  const double expected = (0.5 / sqrt(3.0) + 0.1) * 255.0;
  uint32_t p = frame.at(330, 250);  // upper left, clear of the patch and the marker
  EXPECT_NEAR(Red(p), expected, 2.0);
  EXPECT_NEAR(Green(p), expected, 2.0);
  EXPECT_NEAR(Blue(p), expected, 2.0);
}

}  // namespace
