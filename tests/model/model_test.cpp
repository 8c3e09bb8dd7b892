// The committed model and textures are what the generator writes now, and the
// model has the shape, materials and subsets that the viewer relies on.
#include "ufo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command; returns its exit status and what it wrote to stderr.
std::pair<int, std::string> RunCommand(const std::string& command) {
    fs::path err = fs::temp_directory_path() / ("make_ufo_err_" + std::to_string(getpid()));
    int status = std::system((command + " 2>" + err.string()).c_str());
    std::string text = ReadFile(err);
    fs::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

const char* const GeneratedFiles[] = {"ufo3.x", "hull.png", "lights.png", "dome.png"};

class CommittedFile : public testing::TestWithParam<const char*> {
protected:
    static fs::path Fresh;
    static void SetUpTestSuite() {
        Fresh = fs::temp_directory_path() / ("make_ufo_" + std::to_string(getpid()));
        fs::create_directories(Fresh);
        ASSERT_EQ(RunCommand(std::string(MAKE_UFO) + " " + Fresh.string()).first, 0);
    }
    static void TearDownTestSuite() { fs::remove_all(Fresh); }
};
fs::path CommittedFile::Fresh;

TEST_P(CommittedFile, IsWhatTheGeneratorWritesNow) {
    std::string committed = ReadFile(fs::path(DATA_DIR) / GetParam());
    ASSERT_FALSE(committed.empty()) << GetParam() << " is missing from data/; run make_ufo data";
    EXPECT_TRUE(committed == ReadFile(Fresh / GetParam()))
        << GetParam() << " differs from the generator's output; run make_ufo data";
}

INSTANTIATE_TEST_SUITE_P(Data, CommittedFile, testing::ValuesIn(GeneratedFiles),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

TEST(MakeUfo, ReportsBadArguments) {
    struct Case {
        std::string Args;
        int Status;
        std::string Message;
    } cases[] = {
        {"", 2, "usage: make_ufo DIR"},
        {"a b", 2, "usage: make_ufo DIR"},
        {"/nonexistent/dir", 1, "/nonexistent/dir/ufo3.x"},
    };
    for (const Case& c : cases) {
        auto [status, err] = RunCommand(std::string(MAKE_UFO) + " " + c.Args);
        EXPECT_EQ(status, c.Status) << c.Args;
        EXPECT_NE(err.find(c.Message), std::string::npos) << c.Args << ": " << err;
    }
}

class UfoModel : public testing::Test {
protected:
    static ufo::Model Model;
    static void SetUpTestSuite() { Model = ufo::BuildUfo(); }
};
ufo::Model UfoModel::Model;

TEST_F(UfoModel, HullLightsDomeAndTrimInThatOrder) {
    ASSERT_EQ(Model.Materials.size(), 4u);
    const char* textures[] = {"hull.png", "lights.png", "dome.png", ""};
    for (size_t i = 0; i < Model.Materials.size(); ++i) {
        EXPECT_EQ(Model.Materials[i].TextureFile, textures[i]) << i;
        bool used = std::any_of(Model.Faces.begin(), Model.Faces.end(),
                                [&](const ufo::Face& f) { return f.Material == i; });
        EXPECT_TRUE(used) << "material " << i << " has no faces";
    }
    // The part that glows keeps its texture's colour in the lit scene too.
    EXPECT_GE(Model.Materials[ufo::Lights].Emissive[0], 0.5f);
    EXPECT_TRUE(std::is_sorted(Model.Faces.begin(), Model.Faces.end(),
                               [](const ufo::Face& a, const ufo::Face& b) { return a.Material < b.Material; }));
}

struct Box {
    float Lo[3] = {1e30f, 1e30f, 1e30f}, Hi[3] = {-1e30f, -1e30f, -1e30f};
    void Add(const float* p) {
        for (int k = 0; k < 3; ++k) Lo[k] = std::min(Lo[k], p[k]), Hi[k] = std::max(Hi[k], p[k]);
    }
};

// Across its disc (X is untouched by the lean of its top towards the viewer)
// and centred, so the viewer turns it about its middle.
TEST_F(UfoModel, IsAboutOneHundredTwentyAcrossAndCentred) {
    Box box;
    for (const ufo::Vertex& v : Model.Vertices) box.Add(v.Position);
    EXPECT_NEAR(box.Hi[0] - box.Lo[0], 120.0f, 3.0f);
    EXPECT_LT(box.Hi[1] - box.Lo[1], 80.0f);
    EXPECT_LT(box.Hi[2] - box.Lo[2], 120.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((box.Hi[k] + box.Lo[k]) / 2, 0.0f, 0.01f) << "axis " << k;
}

// Each face runs clockwise seen from the side its normals point to, so the
// default culling of counter-clockwise faces keeps the outside.
TEST_F(UfoModel, FacesAreClockwiseFromOutsideWithUnitNormals) {
    int wrong = 0;
    for (const ufo::Face& f : Model.Faces) {
        const float* a = Model.Vertices[f.Index[0]].Position;
        const float* b = Model.Vertices[f.Index[1]].Position;
        const float* c = Model.Vertices[f.Index[2]].Position;
        double u[3], w[3];
        for (int k = 0; k < 3; ++k) u[k] = b[k] - a[k], w[k] = c[k] - a[k];
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        double avg[3] = {0, 0, 0};
        for (uint32_t i = 0; i < f.Count; ++i)
            for (int k = 0; k < 3; ++k) avg[k] += Model.Vertices[f.Index[i]].Normal[k];
        if (n[0] * avg[0] + n[1] * avg[1] + n[2] * avg[2] <= 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    for (const ufo::Vertex& v : Model.Vertices) {
        const float* n = v.Normal;
        ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f);
    }
}

// At the start the viewer looks along +Z at the model 200 units away: every
// subset, the glowing one above all, shows some faces to the camera.
TEST_F(UfoModel, EverySubsetFacesTheCameraAtTheStart) {
    const float* m = Model.FrameMatrix;
    size_t facing[ufo::MaterialCount] = {};
    for (const ufo::Face& f : Model.Faces) {
        const ufo::Vertex& v = Model.Vertices[f.Index[0]];
        float p[3], n[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = v.Position[0] * m[k] + v.Position[1] * m[4 + k] + v.Position[2] * m[8 + k];
            n[k] = v.Normal[0] * m[k] + v.Normal[1] * m[4 + k] + v.Normal[2] * m[8 + k];
        }
        p[2] += 200.0f;
        if (p[0] * n[0] + p[1] * n[1] + p[2] * n[2] < 0) ++facing[f.Material];
    }
    for (uint32_t i = 0; i < ufo::MaterialCount; ++i) EXPECT_GT(facing[i], 20u) << "material " << i;
}

// Creases between the parts have a vertex on each side with its own normal,
// and no face smooths its shading across one.
TEST_F(UfoModel, NormalsSplitAtCreasesAndStaySmoothWithinFaces) {
    auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const float smooth = std::cos(40.0f * 3.14159265f / 180), crease = std::cos(10.0f * 3.14159265f / 180);
    for (const ufo::Face& f : Model.Faces)
        for (uint32_t i = 0; i < f.Count; ++i) {
            const float* n = Model.Vertices[f.Index[i]].Normal;
            const float* next = Model.Vertices[f.Index[(i + 1) % f.Count]].Normal;
            ASSERT_GT(dot(n, next), smooth) << "a face bends its shading across a crease";
        }

    std::map<std::tuple<long, long, long>, std::vector<const float*>> at;
    for (const ufo::Vertex& v : Model.Vertices) {
        auto key = std::make_tuple(std::lround(v.Position[0] * 1000), std::lround(v.Position[1] * 1000),
                                   std::lround(v.Position[2] * 1000));
        at[key].push_back(v.Normal);
    }
    size_t creased = 0;
    for (const auto& [key, normals] : at)
        for (size_t i = 1; i < normals.size(); ++i)
            if (dot(normals[0], normals[i]) < crease) {
                ++creased;
                break;
            }
    EXPECT_GT(creased, 5u * 48u) << "too few points where parts meet at a crease";
}

// Sampler 0 may be left in clamp addressing, so no coordinate relies on wrapping.
TEST_F(UfoModel, TextureCoordinatesStayInsideTheTexture) {
    for (const ufo::Vertex& v : Model.Vertices)
        for (float t : v.TexCoord) ASSERT_TRUE(t >= 0.0f && t <= 1.0f) << t;
}

TEST_F(UfoModel, ModestTriangleCountAndIdentityFrame) {
    size_t triangles = 0;
    for (const ufo::Face& f : Model.Faces) triangles += f.Count - 2;
    EXPECT_GT(triangles, 1000u);
    EXPECT_LT(triangles, 10000u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Model.FrameMatrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST(UfoFile, TextEncodingDeclaresEveryTemplateItUses) {
    std::string text = ufo::WriteXFile(ufo::BuildUfo());
    EXPECT_EQ(text.rfind("xof 0303txt 0032\n", 0), 0u);
    for (const char* name : {"Frame", "FrameTransformMatrix", "Mesh", "MeshNormals", "MeshTextureCoords",
                             "MeshMaterialList", "Material", "TextureFilename"}) {
        size_t declared = text.find("template " + std::string(name) + " {");
        ASSERT_NE(declared, std::string::npos) << name;
        EXPECT_LT(declared, text.find("\nFrame Ufo {")) << name;
    }
    EXPECT_NE(text.find("TextureFilename { \"lights.png\"; }"), std::string::npos);
}

TEST(UfoTextures, PowerOfTwoAndTheGlowIsBrightAndSaturated) {
    auto pow2 = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
    for (const ufo::Image& image : ufo::PaintTextures()) {
        EXPECT_TRUE(pow2(image.Width) && pow2(image.Height)) << image.FileName;
        ASSERT_EQ(image.Rgb.size(), static_cast<size_t>(image.Width) * image.Height * 3);
        if (image.FileName != "lights.png") continue;
        size_t vivid = 0;
        for (size_t i = 0; i < image.Rgb.size(); i += 3) {
            int hi = std::max({image.Rgb[i], image.Rgb[i + 1], image.Rgb[i + 2]});
            int lo = std::min({image.Rgb[i], image.Rgb[i + 1], image.Rgb[i + 2]});
            if (hi >= 220 && hi - lo >= hi / 2) ++vivid;
        }
        EXPECT_GT(vivid, image.Rgb.size() / 3 / 5) << "too little of the glow texture is vivid";
    }
}

}  // namespace
