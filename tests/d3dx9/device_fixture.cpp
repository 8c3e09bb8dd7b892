/*
 * Creates a 64x64 device before each test and releases it afterwards, failing the test if the
 * release returns a nonzero count.
 */
#include "device_fixture.h"

void D3dxDeviceTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(CreateTestDevice(kSize, kSize, &test_));
  device_ = test_.device;
}

void D3dxDeviceTest::TearDown() {
  device_ = nullptr;
  EXPECT_EQ(ReleaseTestDevice(&test_), 0u) << "something still holds the device";
}

std::vector<D3DCOLOR> D3dxDeviceTest::ReadBackBuffer() {
  std::vector<D3DCOLOR> pixels;
  ReadTestRenderTarget(device_, &pixels);
  return pixels;
}
