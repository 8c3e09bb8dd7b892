// A real device for the D3DX tests: a window of SDL's offscreen driver and a
// D3DDEVTYPE_REF device with a 64x64 back buffer.
#ifndef MESHGLOW_TESTS_D3DX9_DEVICE_FIXTURE_H
#define MESHGLOW_TESTS_D3DX9_DEVICE_FIXTURE_H

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <vector>

#include "test_device.h"

class D3dxDeviceTest : public testing::Test {
 protected:
  static constexpr UINT kSize = 64;

  void SetUp() override;
  void TearDown() override;

  // The back buffer's pixels (0xAARRGGBB), row by row.
  std::vector<D3DCOLOR> ReadBackBuffer();

  TestDevice test_;
  IDirect3DDevice9 *device_ = nullptr;  // test_.device
};

#endif
