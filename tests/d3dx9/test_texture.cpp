// Textures on a real device: D3DX's sizes, formats, pool and mip chain, and clean failures.
#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include "device_fixture.h"
#include "image_fixtures.h"
#include "report_prefix.h"
#include "scratch_dir.h"

namespace {

const std::string kSays = ReportPrefix("d3dx9");

class D3dxTextureTest : public D3dxDeviceTest {
 protected:
  void SetUp() override {
    D3dxDeviceTest::SetUp();
    dir_ = MakeScratchDir("d3dx");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    D3dxDeviceTest::TearDown();
  }
  std::string Put(const std::string &name, const std::vector<BYTE> &bytes) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
  std::vector<D3DCOLOR> Level(IDirect3DTexture9 *texture, UINT level) {
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT lr = {};
    std::vector<D3DCOLOR> pixels;
    if (FAILED(texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return pixels;
    for (UINT y = 0; y < desc.Height; y++) {
      const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch);
      pixels.insert(pixels.end(), row, row + desc.Width);
    }
    texture->UnlockRect(level);
    return pixels;
  }
  std::string dir_;
};

TEST_F(D3dxTextureTest, PlainLoadRoundsUpToPowersOfTwoWithAFullChain) {
  const struct {
    int w, h;
    bool alpha;
    UINT texW, texH, levels;
    D3DFORMAT format;
  } cases[] = {
      {3, 5, false, 4, 8, 4, D3DFMT_X8R8G8B8},
      {8, 8, true, 8, 8, 4, D3DFMT_A8R8G8B8},
      {1, 1, false, 1, 1, 1, D3DFMT_X8R8G8B8},
      {17, 2, true, 32, 2, 6, D3DFMT_A8R8G8B8},
  };
  for (const auto &c : cases) {
    const std::string path =
        Put("image.png", MakePng(c.w, c.h, std::vector<DWORD>((size_t)c.w * c.h, 0x80406080), c.alpha));
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device_, path.c_str(), &texture), D3D_OK) << c.w << "x" << c.h;
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.texW);
    EXPECT_EQ(desc.Height, c.texH);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(texture->GetLevelCount(), c.levels);
    // A uniform image stays uniform through the resize and every level.
    const D3DCOLOR want = c.alpha ? 0x80406080 : 0xff406080;
    for (UINT level = 0; level < c.levels; level++)
      for (D3DCOLOR px : Level(texture, level)) ASSERT_EQ(px, want) << "level " << level;
    EXPECT_EQ(texture->Release(), 0u);
  }
}

TEST_F(D3dxTextureTest, BackslashesSeparateDirectoriesAsOnWindows) {
  std::string path = Put("image.png", MakePng(2, 2, std::vector<DWORD>(4, 0xff102030), false));
  std::replace(path.begin(), path.end(), '/', '\\');
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, path.c_str(), &texture), D3D_OK) << path;
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3dxTextureTest, MipLevelsAreBoxFiltered) {
  // 4x4: a 2x2 checker of 2x2 blocks in the top half, stripes below.
  const std::vector<DWORD> px = {
      0xff000000, 0xff0000ff, 0xffffffff, 0xffffffff,  //
      0xff0000ff, 0xff000000, 0xffffffff, 0xffffffff,  //
      0xff102030, 0xff102030, 0x00000000, 0xff000000,  //
      0xff304050, 0xff304050, 0x00000000, 0xff000000,  //
  };
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, Put("mips.png", MakePng(4, 4, px, true)).c_str(), &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  EXPECT_EQ(Level(texture, 0), px);
  EXPECT_EQ(Level(texture, 1), (std::vector<D3DCOLOR>{0xff000080, 0xffffffff, 0xff203040, 0x80000000}));
  // Each channel (a + b + c + d + 2) / 4 of the level above: alpha (3 x ff + 80 + 2) / 4 = df.
  EXPECT_EQ(Level(texture, 2), (std::vector<D3DCOLOR>{0xdf484c70}));
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3dxTextureTest, DdsLoadsDecodedToArgb) {
  DdsSpec dxt;
  dxt.fourCC = MAKEFOURCC('D', 'X', 'T', '1');
  const std::vector<BYTE> redBlock = {0x00, 0xf8, 0x00, 0xf8, 0, 0, 0, 0};  // all texels colour 0
  IDirect3DTexture9 *texture = nullptr;
  D3DXIMAGE_INFO info = {};
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, Put("red.dds", MakeDds(dxt, redBlock)).c_str(), D3DX_DEFAULT,
                                         D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                         D3DX_DEFAULT, 0, &info, nullptr, &texture),
            D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_DXT1);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
  EXPECT_EQ(texture->GetLevelCount(), 1u);
  for (D3DCOLOR c : Level(texture, 0)) ASSERT_EQ(c, 0xffff0000u);
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3dxTextureTest, ExtendedFormKeepsTheFileSizeAndKeysAColour) {
  const std::vector<DWORD> px = {0xffff00ff, 0xff112233, 0xff445566};  // 3x1, magenta first
  const std::vector<BYTE> png = MakePng(3, 1, px, false);
  IDirect3DTexture9 *texture = nullptr;
  D3DXIMAGE_INFO info = {};
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, png.data(), (UINT)png.size(), D3DX_DEFAULT_NONPOW2,
                                                D3DX_FROM_FILE, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_SYSTEMMEM,
                                                D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xffff00ff, &info, nullptr,
                                                &texture),
            D3D_OK);
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
  D3DSURFACE_DESC desc = {};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 3u);
  EXPECT_EQ(desc.Height, 1u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << "a colour key needs alpha";
  EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(Level(texture, 0), (std::vector<D3DCOLOR>{0x00000000, 0xff112233, 0xff445566}));
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3dxTextureTest, BadFilesFailWithOneLineOnStderr) {
  std::vector<BYTE> png = MakePng(4, 4, std::vector<DWORD>(16, 0xff00ff00), false);
  std::vector<BYTE> corrupt = png;
  for (size_t i = 41; i < corrupt.size() - 12; i++) corrupt[i] = (BYTE)(i * 37);
  std::vector<BYTE> huge = png;  // IHDR declares 60000 x 60000
  huge[16] = huge[20] = 0, huge[17] = huge[21] = 0, huge[18] = huge[22] = 0xea, huge[19] = huge[23] = 0x60;
  DdsSpec dxt;
  dxt.fourCC = MAKEFOURCC('D', 'X', 'T', '5');
  const struct {
    std::string file, message;
  } cases[] = {
      {Put("huge.png", huge),
       kSays + "texture '" + dir_ + "/huge.png': image size 60000x60000 is over the size limit (8192 a side, 16777216 pixels)\n"},
      {"nosuch.png", kSays + "texture '" + dir_ + "/nosuch.png': file not found\n"},
      {"two\nlines.png", kSays + "texture '" + dir_ + "/two?lines.png': file not found\n"},
      {Put("corrupt.png", corrupt), kSays + "texture '" + dir_ + "/corrupt.png': corrupt image"},
      {Put("short.dds", MakeDds(dxt, std::vector<BYTE>(10))),
       kSays + "texture '" + dir_ + "/short.dds': truncated DDS data: 16 bytes needed, 10 present at byte offset 128\n"},
      {Put("empty.bmp", {}), kSays + "texture '" + dir_ + "/empty.bmp': empty file\n"},
      {dir_, kSays + "texture '" + dir_ + "': not a regular file\n"},
  };
  for (const auto &c : cases) {
    const std::string path = c.file[0] == '/' ? c.file : dir_ + "/" + c.file;
    IDirect3DTexture9 *texture = reinterpret_cast<IDirect3DTexture9 *>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(D3DXCreateTextureFromFileA(device_, path.c_str(), &texture), D3DXERR_INVALIDDATA) << path;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// A name too long to read is cut in its middle: the line still says which
// call failed and why.
TEST_F(D3dxTextureTest, AVeryLongNameIsCutAndTheReasonKept) {
  const std::string name = dir_ + "/" + std::string(60000, 'n') + ".png";
  IDirect3DTexture9 *texture = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, name.c_str(), &texture), D3DXERR_INVALIDDATA);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string start = kSays + "texture '" + dir_ + "/nnn", end = "nnn.png': File name too long\n";
  EXPECT_EQ(err.rfind(start, 0), 0u) << err.substr(0, 200);
  ASSERT_GE(err.size(), end.size());
  EXPECT_EQ(err.substr(err.size() - end.size()), end) << err.substr(err.size() - 200);
  EXPECT_NE(err.find(" bytes cut ...]"), std::string::npos);
  EXPECT_LT(err.size(), 1200u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(D3dxTextureTest, CreateTextureSizes) {
  const struct {
    UINT w, h, levels;
    DWORD usage;
    D3DPOOL pool;
    UINT wantW, wantH, wantLevels;
  } cases[] = {
      {133, 100, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 133, 100, 1},  // the glow targets
      {0, D3DX_DEFAULT, 0, 0, D3DPOOL_MANAGED, 256, 256, 9},
      {64, 16, D3DX_DEFAULT, 0, D3DPOOL_MANAGED, 64, 16, 7},
      {8, 8, 20, 0, D3DPOOL_MANAGED, 8, 8, 4},
  };
  for (const auto &c : cases) {
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device_, c.w, c.h, c.levels, c.usage, D3DFMT_A8R8G8B8, c.pool, &texture), D3D_OK);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.wantW);
    EXPECT_EQ(desc.Height, c.wantH);
    EXPECT_EQ(desc.Usage, c.usage);
    EXPECT_EQ(desc.Pool, c.pool);
    EXPECT_EQ(texture->GetLevelCount(), c.wantLevels);
    EXPECT_EQ(texture->Release(), 0u);
  }
}

// Cube and volume textures: defaults, sides rounded up to the powers of two
// the device asks for and held within its largest, full chains.
TEST_F(D3dxTextureTest, CreateCubeAndVolumeTextureSizes) {
  const struct {
    UINT size, levels;
    UINT want_size, want_levels;
  } cubes[] = {{0, 0, 256, 9}, {D3DX_DEFAULT, 1, 256, 1}, {48, D3DX_DEFAULT, 64, 7}, {8, 20, 8, 4}};
  for (const auto &c : cubes) {
    IDirect3DCubeTexture9 *cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTexture(device_, c.size, c.levels, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, &cube), D3D_OK);
    D3DSURFACE_DESC desc = {};
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.want_size) << c.size;
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(cube->GetLevelCount(), c.want_levels) << c.size;
    EXPECT_EQ(cube->Release(), 0u);
  }
  const struct {
    UINT w, h, d, levels;
    UINT want_w, want_h, want_d, want_levels;
  } volumes[] = {
      {0, 0, 0, 0, 256, 256, 1, 9}, {5, 3, 6, 0, 8, 4, 8, 4}, {1000, 2, 2, 1, 256, 2, 2, 1}, {16, 16, 16, 2, 16, 16, 16, 2}};
  for (const auto &c : volumes) {
    IDirect3DVolumeTexture9 *volume = nullptr;
    ASSERT_EQ(D3DXCreateVolumeTexture(device_, c.w, c.h, c.d, c.levels, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &volume),
              D3D_OK);
    D3DVOLUME_DESC desc = {};
    volume->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width * 1000000 + desc.Height * 1000 + desc.Depth, c.want_w * 1000000 + c.want_h * 1000 + c.want_d)
        << c.w << "x" << c.h << "x" << c.d;
    EXPECT_EQ(volume->GetLevelCount(), c.want_levels);
    EXPECT_EQ(volume->Release(), 0u);
  }
  IDirect3DVolumeTexture9 *volume = nullptr;
  EXPECT_EQ(D3DXCreateVolumeTexture(device_, 4, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &volume),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(volume, nullptr);
  EXPECT_EQ(D3DXCreateCubeTexture(nullptr, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
