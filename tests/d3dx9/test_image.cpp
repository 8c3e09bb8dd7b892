// Image decoding and filtering, without a device: DDS by our reader, the rest by stb_image.
#include <gtest/gtest.h>

#include "image.h"
#include "image_fixtures.h"

namespace {

constexpr DWORD kDxt1 = MAKEFOURCC('D', 'X', 'T', '1'), kDxt3 = MAKEFOURCC('D', 'X', 'T', '3'),
                kDxt5 = MAKEFOURCC('D', 'X', 'T', '5');

// Passes the vector as pointer and size; on failure `why` carries the message that the assertions
// print or search.
bool Decode(const std::vector<BYTE> &file, Image *image, std::string *why) {
  return DecodeImage(file.data(), file.size(), image, why);
}

TEST(D3dxImage, PngWithAndWithoutAlpha) {
  // Pure red, green and blue texels with differing alphas, so a swapped channel order or a lost
  // alpha shows up in the comparison.
  const std::vector<DWORD> px = {0x80ff0000, 0xff00ff00, 0x400000ff, 0xffffffff};
  Image image;
  std::string why;
  ASSERT_TRUE(Decode(MakePng(2, 2, px, true), &image, &why)) << why;
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_TRUE(image.hasAlpha);
  EXPECT_EQ(image.pixels, px);
  EXPECT_EQ(image.info.ImageFileFormat, D3DXIFF_PNG);

  // The same Image is decoded into again, so hasAlpha has to go from true back to false. Without
  // alpha in the file, 0x80ff0000 returns as opaque 0xffff0000.
  ASSERT_TRUE(Decode(MakePng(2, 2, px, false), &image, &why)) << why;
  EXPECT_FALSE(image.hasAlpha);
  EXPECT_EQ(image.pixels[0], 0xffff0000u);
  EXPECT_EQ(image.info.Format, D3DFMT_R8G8B8);
}

TEST(D3dxImage, Jpeg) {
  Image image;
  std::string why;
  ASSERT_TRUE(Decode(MakeJpeg(16, 8, std::vector<DWORD>(128, 0xff808080)), &image, &why)) << why;
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 8u);
  EXPECT_FALSE(image.hasAlpha);
  EXPECT_EQ(image.info.ImageFileFormat, D3DXIFF_JPG);
  // JPEG is lossy, hence the tolerance of 2 levels around 0x80. Pixel 40 is column 8 of row 2 (2 *
  // 16 + 8).
  EXPECT_NEAR((int)(image.pixels[40] & 0xff), 0x80, 2);
}

TEST(D3dxImage, UncompressedDds) {
  DdsSpec argb;
  argb.width = 2, argb.height = 1, argb.pfFlags = 0x41, argb.bitCount = 32;
  argb.rMask = 0xff0000, argb.gMask = 0xff00, argb.bMask = 0xff, argb.aMask = 0xff000000;
  Image image;
  std::string why;
  // Each texel is a little-endian 32-bit value that the masks then split: bytes 33 22 11 80 read
  // as 0x80112233.
  ASSERT_TRUE(Decode(MakeDds(argb, {0x33, 0x22, 0x11, 0x80, 0x00, 0x00, 0xff, 0xff}), &image, &why)) << why;
  EXPECT_EQ(image.pixels, (std::vector<D3DCOLOR>{0x80112233, 0xffff0000}));
  EXPECT_TRUE(image.hasAlpha);
  EXPECT_EQ(image.info.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(image.info.ImageFileFormat, D3DXIFF_DDS);

  DdsSpec rgb = argb;
  // Three bytes a texel and no alpha mask: 33 22 11 reads as 0x112233 and the decoder fills in
  // alpha 0xff. The row is 6 bytes long, with no padding to a multiple of four.
  rgb.pfFlags = 0x40, rgb.bitCount = 24, rgb.aMask = 0;
  ASSERT_TRUE(Decode(MakeDds(rgb, {0x33, 0x22, 0x11, 0x00, 0x00, 0xff}), &image, &why)) << why;
  EXPECT_EQ(image.pixels, (std::vector<D3DCOLOR>{0xff112233, 0xffff0000}));
  EXPECT_FALSE(image.hasAlpha);
}

// One 4x4 block: colour endpoints red and blue, texel i uses index i % 4.
std::vector<BYTE> ColourBlock(WORD c0, WORD c1) {
  // The endpoints are little-endian RGB565 values. Each 0xe4 is one row of two-bit indices, lowest
  // bits first: binary 11 10 01 00 gives 0, 1, 2, 3.
  return {(BYTE)c0, (BYTE)(c0 >> 8), (BYTE)c1, (BYTE)(c1 >> 8), 0xe4, 0xe4, 0xe4, 0xe4};
}

TEST(D3dxImage, DxtBlocks) {
  DdsSpec dxt;
  Image image;
  std::string why;

  dxt.fourCC = kDxt1;  // four-colour mode (c0 > c1): thirds between red and blue
  // Index 2 is two thirds red and one third blue: 2 * 255 / 3 = 170 (0xaa) and 255 / 3 = 85
  // (0x55). Index 3 swaps the weights.
  ASSERT_TRUE(Decode(MakeDds(dxt, ColourBlock(0xf800, 0x001f)), &image, &why)) << why;
  EXPECT_EQ(image.pixels[0], 0xffff0000u);
  EXPECT_EQ(image.pixels[1], 0xff0000ffu);
  EXPECT_EQ(image.pixels[2], 0xffaa0055u);
  EXPECT_EQ(image.pixels[3], 0xff5500aau);
  EXPECT_FALSE(image.hasAlpha);

  // three-colour mode (c0 <= c1): a midpoint and transparent black
  ASSERT_TRUE(Decode(MakeDds(dxt, ColourBlock(0x001f, 0xf800)), &image, &why)) << why;
  // The midpoint rounds down: (255 + 0) / 2 = 127 (0x7f). Index 3 has alpha 0 in this mode, which
  // is why hasAlpha turns true for the same fourCC.
  EXPECT_EQ(image.pixels[2], 0xff7f007fu);
  EXPECT_EQ(image.pixels[3], 0x00000000u);
  EXPECT_TRUE(image.hasAlpha);

  dxt.fourCC = kDxt3;  // explicit 4-bit alpha 0x0..0xf, then the colour block
  // The low nibble of each byte comes first, so 0x10 holds alpha 0 for texel 0 and 1 for texel 1.
  std::vector<BYTE> block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
  std::vector<BYTE> colour = ColourBlock(0xf800, 0x001f);
  block.insert(block.end(), colour.begin(), colour.end());
  ASSERT_TRUE(Decode(MakeDds(dxt, block), &image, &why)) << why;
  // Four bits widen to eight by repeating the nibble, which equals multiplying by 17: 0x1 becomes
  // 0x11 and 0xf becomes 0xff.
  for (int i = 0; i < 16; i++) EXPECT_EQ(image.pixels[i] >> 24, (DWORD)i * 17) << i;

  dxt.fourCC = kDxt5;  // a0 255, a1 0: index 0 -> 255, 1 -> 0, 2 -> 6/7 of the way to a0
  // The first two bytes are the alpha endpoints. Indices are three bits each, taken from the low
  // end across byte borders, so the third one uses the top two bits of the first 0x88 and the
  // lowest bit of the next.
  block = {255, 0, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88};  // indices 0,1,2,0,1,2,...
  block.insert(block.end(), colour.begin(), colour.end());
  ASSERT_TRUE(Decode(MakeDds(dxt, block), &image, &why)) << why;
  EXPECT_EQ(image.pixels[0] >> 24, 255u);
  EXPECT_EQ(image.pixels[1] >> 24, 0u);
  // (6 * 255 + 1 * 0) / 7 = 218.57, cut to 218.
  EXPECT_EQ(image.pixels[2] >> 24, 218u);
}

TEST(D3dxImage, DxtSizesThatAreNotMultiplesOfFour) {
  DdsSpec dxt;
  // Partial blocks are stored whole: 5 texels need two blocks of 8 bytes, 16 bytes in all. The
  // decoder has to drop the texels outside the image, leaving 5 * 3 = 15 rather than 32.
  dxt.fourCC = kDxt1, dxt.width = 5, dxt.height = 3;  // two blocks across, one down
  std::vector<BYTE> blocks = ColourBlock(0xf800, 0x001f), blue = ColourBlock(0x001f, 0x001f);
  blocks.insert(blocks.end(), blue.begin(), blue.end());
  Image image;
  std::string why;
  ASSERT_TRUE(Decode(MakeDds(dxt, blocks), &image, &why)) << why;
  ASSERT_EQ(image.pixels.size(), 15u);
  EXPECT_EQ(image.pixels[4], 0xff0000ffu);  // first texel of the second block
}

// A file that must be refused. `name` labels a failing case in the output; `reason` is searched
// for as a substring, so it can leave out the variable parts of a message.
struct BadFile {
  const char *name;
  std::vector<BYTE> bytes;
  const char *reason;  // part of the message
};

// Builds the refused files from small valid ones. The DDS specs are copies of one DXT1 spec, each
// altered in a single respect, so that the reported reason points at that alteration.
std::vector<BadFile> BadFiles() {
  DdsSpec dxt;
  dxt.fourCC = kDxt1;
  DdsSpec badHeader = dxt, badPf = dxt, zero = dxt, huge = dxt, cube = dxt, atc = dxt, rgb12 = dxt;
  badHeader.headerSize = 100;
  badPf.pfSize = 8;
  zero.width = 0;
  huge.width = huge.height = 0x40000000;  // a lie that would need 2^58 bytes
  cube.caps2 = 0x200 | 0xfc00;
  atc.fourCC = MAKEFOURCC('A', 'T', 'I', '2');
  rgb12.pfFlags = 0x40, rgb12.bitCount = 12;
  // `header` is the 128-byte DDS header with no data after it; the table keeps its first 60 bytes.
  std::vector<BYTE> block = ColourBlock(1, 2), header = MakeDds(dxt, {});
  std::vector<BYTE> png = MakePng(8, 8, std::vector<DWORD>(64, 0xff123456), false);
  std::vector<BYTE> corruptPng = png;
  // The last 12 bytes are the empty IEND chunk, which stays intact, so the file still ends like a
  // PNG.
  for (size_t i = 40; i < corruptPng.size() - 12; i++) corruptPng[i] ^= 0x5a;  // scramble the pixel data
  std::vector<BYTE> truncatedPng(png.begin(), png.begin() + png.size() / 2);
  // PNGs whose IHDR declares 60000 x 60000, and 5000 x 5000 (each side within the limit).
  std::vector<BYTE> hugePng = png, widePng = png;
  // Width and height are big-endian at bytes 16 to 19 and 20 to 23. 0xea60 is 60000, over the
  // limit per side; 0x1388 is 5000, which passes that limit, but 5000 * 5000 = 25000000 exceeds
  // 16777216 pixels.
  hugePng[18] = hugePng[22] = 0xea, hugePng[19] = hugePng[23] = 0x60;
  widePng[18] = widePng[22] = 0x13, widePng[19] = widePng[23] = 0x88;
  std::vector<BYTE> lyingPng = png;  // the IDAT after the signature and IHDR claims 2 GB
  // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk's big-endian length is at
  // 33. It becomes 0x7fffffff, or 2147483647.
  lyingPng[33] = 0x7f, lyingPng[34] = lyingPng[35] = lyingPng[36] = 0xff;
  // A Huffman table that claims 300 codes (at most 256 exist).
  std::vector<BYTE> jpeg = {0xff, 0xd8, 0xff, 0xc4, 0x00, 0x13, 0x00, 255, 45};
  // The segment length 0x13 is 19: two length bytes, one table id and 16 code counts. The counts
  // are 255, 45 and these 14 zeros, and 255 + 45 = 300.
  jpeg.resize(jpeg.size() + 14, 0);
  // A sound JPEG whose Huffman tables are renamed to 3, which its scan does not use.
  std::vector<BYTE> jpegNoTables = MakeJpeg(8, 8, std::vector<DWORD>(64, 0xff204060));
  // After the marker (ff c4) and two length bytes, byte i + 4 holds a table's class in the high
  // nibble and its id in the low one. OR with 3 turns id 0 or 1 into 3 and keeps the class. The
  // loop bound keeps i + 4 inside the file.
  for (size_t i = 0; i + 4 < jpegNoTables.size(); i++)
    if (jpegNoTables[i] == 0xff && jpegNoTables[i + 1] == 0xc4) jpegNoTables[i + 4] |= 3;
  // Offsets in the reasons count from the start of the file: the DDS header size follows the four
  // magic bytes, and the PNM width follows "P6 " at 3.
  return {
      {"empty", {}, "empty file"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a readable image"},
      {"corrupt PNG", corruptPng, "image"},
      {"truncated PNG", truncatedPng, "image"},
      {"PNG over the size limit", hugePng, "image size 60000x60000 is over the size limit (8192 a side, 16777216 pixels)"},
      {"PNG over the pixel limit", widePng, "image size 5000x5000 is over the size limit"},
      {"PNG chunk that lies", lyingPng, "PNG chunk 'IDAT' of 2147483647 bytes at byte offset 33 runs past the end"},
      {"truncated DDS header", std::vector<BYTE>(header.begin(), header.begin() + 60), "truncated DDS header"},
      {"DDS header size", MakeDds(badHeader, block), "header size at byte offset 4"},
      {"DDS pixel format size", MakeDds(badPf, block), "pixel format size at byte offset 76"},
      {"DDS zero width", MakeDds(zero, block), "out of range"},
      {"DDS lying size", MakeDds(huge, block), "out of range"},
      {"DDS data one byte short", MakeDds(dxt, std::vector<BYTE>(block.begin(), block.end() - 1)),
       "truncated DDS data: 8 bytes needed, 7 present at byte offset 128"},
      {"DDS cube map", MakeDds(cube, block), "cube maps"},
      {"DDS unknown compression", MakeDds(atc, block), "unsupported DDS compression 'ATI2'"},
      {"DDS 12-bit", MakeDds(rgb12, block), "bit count 12"},
      {"PNM with a 12-digit width", {'P', '6', ' ', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', ' ', '1', ' ', '2', '5', '5', '\n'},
       "PNM header number of 12 digits at byte offset 3"},
      {"16-bit PNM", {'P', '5', ' ', '1', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n', 0, 0}, "PNM with 65535 levels"},
      {"JPEG scan with an undefined Huffman table", jpegNoTables, "uses an undefined Huffman table"},
      {"JPEG with an oversized Huffman table", jpeg, "Huffman table of 300 codes at byte offset 6"},
  };
}

TEST(D3dxImage, BadFilesFailWithAReason) {
  // EXPECT rather than ASSERT lets the remaining files run after one fails. A failed decode must
  // report false, give the expected reason and leave no pixels behind.
  for (const BadFile &f : BadFiles()) {
    Image image;
    std::string why;
    EXPECT_FALSE(Decode(f.bytes, &image, &why)) << f.name;
    EXPECT_NE(why.find(f.reason), std::string::npos) << f.name << ": " << why;
    EXPECT_TRUE(image.pixels.empty()) << f.name;
  }
}

TEST(D3dxImage, LyingMipCountIsClampedToTheChain) {
  DdsSpec dxt;
  dxt.fourCC = kDxt1, dxt.mipCount = 1000;
  Image image;
  std::string why;
  // The data covers the 4x4 level alone, so decoding must succeed without bytes for the smaller
  // levels that the header promises.
  ASSERT_TRUE(Decode(MakeDds(dxt, ColourBlock(1, 2)), &image, &why)) << why;
  EXPECT_EQ(image.info.MipLevels, 3u);  // 4x4, 2x2, 1x1
}

TEST(D3dxImage, BoxDownsampleAveragesWithRounding) {
  // Each side is halved, but a side of 1 stays 1, so 4x1 gives two pixels and 1x2 averages a
  // single pair. Pairs round as (a + b + 1) / 2: 0xff and 0x01 give 0x80. Alpha does not weight
  // the colours: in the second case a transparent red counts fully, (255 + 255 + 2) / 4 = 128.
  struct Case {
    UINT w, h;
    std::vector<D3DCOLOR> from, want;
  } cases[] = {
      {2, 2, {0xff000000, 0xff000004, 0xff000001, 0xff000001}, {0xff000002}},  // (0+4+1+1+2)/4
      {2, 2, {0x00ff0000, 0xffff0000, 0x00000000, 0xff000000}, {0x80800000}},
      {4, 1, {0xff0000ff, 0xff000001, 0xff101010, 0xff303030}, {0xff000080, 0xff202020}},
      {1, 2, {0xff00ff00, 0xff000000}, {0xff008000}},
      // Every channel at once, full sums and roundings each way: no channel spills into the next.
      {2, 2, {0xffffffff, 0xffffffff, 0xffffffff, 0xfdfeff00}, {0xffffffbf}},
      {2, 2, {0x01020301, 0x01020300, 0x00000300, 0x00000000}, {0x01010200}},
  };
  for (const Case &c : cases) {
    // BoxDownsample gets no output size, so `want` must have exactly the halved size for the
    // buffer to fit.
    std::vector<D3DCOLOR> out(c.want.size());
    BoxDownsample(c.from.data(), c.w, c.h, out.data());
    EXPECT_EQ(out, c.want) << c.w << "x" << c.h;
  }
}

TEST(D3dxImage, ResampleToAPowerOfTwo) {
  Image from;
  from.width = 3, from.height = 1, from.pixels = {0xff000000, 0xff0000ff, 0xff000000};
  Image to;
  // Each result is an average over the covered span: texel 1 takes 0.25 of black and 0.5 of blue
  // 255, so 255 * 0.5 / 0.75 = 170 (0xaa).
  ResampleImage(from, 4, 1, D3DX_FILTER_TRIANGLE, &to);
  // Texel i covers [0.75 i, 0.75 (i+1)) of the source: texel 1 is 1/3 of texel 0, 2/3 of texel 1.
  EXPECT_EQ(to.pixels, (std::vector<D3DCOLOR>{0xff000000, 0xff0000aa, 0xff0000aa, 0xff000000}));
  ResampleImage(from, 4, 1, D3DX_FILTER_POINT, &to);  // centres at 0.375, 1.125, 1.875, 2.625
  EXPECT_EQ(to.pixels, (std::vector<D3DCOLOR>{0xff000000, 0xff0000ff, 0xff0000ff, 0xff000000}));
  // No scaling here: source texels keep their positions, and the fourth column and second row,
  // which lie outside the source, become transparent black.
  ResampleImage(from, 4, 2, D3DX_FILTER_NONE, &to);
  EXPECT_EQ(to.pixels, (std::vector<D3DCOLOR>{0xff000000, 0xff0000ff, 0xff000000, 0, 0, 0, 0, 0}));
}

}  // namespace
