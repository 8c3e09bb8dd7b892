// The committed model as the viewer shows it at the start: framed in the
// middle of the window, every texture found, a cyan glow round the rim and the
// untextured trim in its lit gold.
#include <algorithm>

#include "app/view_state.h"
#include "render/render_context.h"
#include "render_fixture.h"

namespace {

class FirstView : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        for (const char* name : {"ufo3.x", "hull.png", "lights.png", "dome.png", "vs.cg", "ps.cg"}) CopyDataFile(name);
    }
    Image Frame(bool glow) {
        ViewState.GlowEnabled = glow;
        RenderFrame();
        RenderFrame();  // the second frame samples as every later one does
        return ReadBackBuffer();
    }
};

TEST_F(FirstView, FillsAboutHalfTheWidthInTheMiddle) {
    StartRenderer();
    EXPECT_TRUE(boxes.empty()) << boxes.front().text << ": " << boxes.front().caption;
    Image frame = Frame(false);
    ASSERT_EQ(frame.width, 800);
    int left = frame.width, right = -1, top = frame.height, bottom = -1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if ((frame.at(x, y) & 0xFFFFFF) != 0) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left);
    EXPECT_GT(right - left, frame.width * 45 / 100);
    EXPECT_LT(right - left, frame.width * 65 / 100);
    EXPECT_NEAR((left + right) / 2.0, frame.width / 2.0, frame.width * 0.02);
    EXPECT_NEAR((top + bottom) / 2.0, frame.height / 2.0, frame.height * 0.04);
}

TEST_F(FirstView, GlowAddsCyanAndTheTrimShowsItsGold) {
    StartRenderer();
    Image plain = Frame(false);
    Image glowing = Frame(true);
    ASSERT_EQ(plain.pixels.size(), glowing.pixels.size());
    long added[3] = {0, 0, 0};
    size_t gold = 0;
    for (size_t i = 0; i < plain.pixels.size(); ++i) {
        uint32_t a = plain.pixels[i], b = glowing.pixels[i];
        added[0] += Red(b) - Red(a);
        added[1] += Green(b) - Green(a);
        added[2] += Blue(b) - Blue(a);
        if (Red(a) > 150 && Red(a) > Green(a) + 30 && Green(a) > Blue(a) + 40) ++gold;
    }
    EXPECT_GT(added[1] + added[2], 100000);
    EXPECT_GT(added[1], 3 * added[0] / 2);
    EXPECT_GT(added[2], 3 * added[0] / 2);
    EXPECT_GT(gold, 500u);
}

}  // namespace
