// What the model in data/ costs at start-up: reading "ufo3.x" into one mesh
// and decoding each of its textures. Run from data/ (scripts/bench does).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../platform/d3dx9/image.h"
#include "../platform/d3dx9/xfile/xfile.h"

namespace {

std::string ReadWhole(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_ReadUfoMesh(benchmark::State& state) {
    std::string bytes = ReadWhole("ufo3.x");
    xfile::MeshData mesh;
    std::string error;
    for (auto _ : state) {
        if (!xfile::ReadMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "ufo3.x", &mesh, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadUfoMesh)->Unit(benchmark::kMillisecond);

void BM_DecodeTexture(benchmark::State& state, const char* name) {
    std::string bytes = ReadWhole(name);
    Image image;
    std::string why;
    for (auto _ : state) {
        if (!DecodeImage(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &image, &why)) {
            state.SkipWithError((std::string(name) + ": " + why).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK_CAPTURE(BM_DecodeTexture, hull, "hull.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeTexture, lights, "lights.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeTexture, dome, "dome.png")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
