// A Cg context per test, and the device layer let go of afterwards.
#pragma once

#include <Cg/cg.h>
#include <Cg/cgD3D9.h>
#include <gtest/gtest.h>

class CgRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    cgGetError();
    context_ = cgCreateContext();
  }
  void TearDown() override {
    cgDestroyContext(context_);
    cgD3D9SetDevice(nullptr);
  }
  CGcontext context_ = nullptr;
};
