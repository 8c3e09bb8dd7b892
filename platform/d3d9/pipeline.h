// The drawing pipeline: vertex processing -> primitive assembly, clipping and
// culling -> triangle setup -> binning into screen tiles -> rasterisation of 2x2
// quads per tile on the workers -> pixel program -> output merging.
//
// A draw is recorded: its vertices are processed and its triangles set up and
// binned at once on the calling thread (on the workers too when they are idle),
// while rasterisation goes in a batch of draws and clears to one set of
// targets. A batch goes to the workers as soon as they are idle, or when it
// cannot take the next step (another target, a texture read of its target),
// and they rasterise it tile by tile, each tile taking the batch's steps in
// order, so steps to the same target need no join between them; batches follow
// each other with a barrier among the workers, while the caller records the
// next. flush() waits for all: the device calls it wherever Direct3D 9 makes
// pixels visible or their memory goes (a lock, a copy, Present, a query's
// count, the release of a resource).
#ifndef MESHGLOW_D3D9_PIPELINE_H
#define MESHGLOW_D3D9_PIPELINE_H

#include <algorithm>
#include <memory>
#include <vector>

#include "device.h"
#include "fixed_function.h"
#include "shader/executor.h"
#include "shader/program.h"
#include "workers.h"

namespace mg::d3d9 {

// One vertex stream as a draw reads it: vertex i of the draw reads element
// data at data + index * stride, where index is i, i / divider (a frequency
// divider), or instance / divider (instance data).
struct StreamView {
  const uint8_t *data = nullptr;  // from the stream's offset; null: no buffer
  size_t bytes = 0;               // readable from data
  UINT stride = 0;
  UINT divider = 1;
  bool per_instance = false;
};

struct DrawArgs {
  const DeviceState *state = nullptr;
  const VertexInput *input = nullptr;  // the declaration's or the FVF's elements
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  UINT primitives = 0;
  StreamView streams[kStreams];
  UINT instance = 0;
  const void *indices = nullptr;      // null for a draw without indices
  size_t index_bytes = 0;             // bytes readable from indices
  bool index32 = false;
  INT base_vertex = 0;
  UINT start_vertex = 0;              // first vertex (no indices) or first index
  uint32_t changed = kChangedAll;     // StateChange bits since the last draw
};

// One post-vertex-program vertex: clip-space position and the linked varyings.
constexpr unsigned kMaxVaryings = 12;

struct Varying {
  int vs_slot = -1;  // output slot of the vertex program, -1: reads 0
  unsigned ps_slot = 0;
  uint8_t mask = 0xF;  // components the pixel program reads
  bool flat = false;
  bool clamp = false;   // a shader model 1-2 colour: kept within [0, 1] per vertex
  float unwritten = 0;  // what the pixel program reads when no vertex output feeds it
  bool fog = false;     // the vertex fog factor: made from the output per vertex (Fog)
  bool texcoord = false;  // a texture coordinate: a point sprite's corners replace its (u, v)
  uint8_t wrap = 0;       // D3DRS_WRAPn of texture coordinate n: the components that wrap (D3DWRAPCOORD_*)
};

struct SetupTriangle;
struct Scratch;
struct ClearedTiles;

// A rectangle of a render target and of a depth-stencil surface to fill.
struct ClearRect {
  LONG x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // exclusive max, inside the render target
  Image *color = nullptr;                // null: leave colour alone
  Image *depth = nullptr;                // null: leave depth and stencil alone
  DWORD flags = 0;
  D3DCOLOR value = 0;
  float z = 1.0f;
  uint8_t stencil = 0;
  // Set by the pipeline: whether whole tiles of the colour, or of the depth
  // and stencil, only take the value, to be written when something needs it.
  bool fast_color = false, fast_depth = false;
};

// Cells of a grid (texels of an image, tiles of a target), inclusive; empty
// when x0 > x1 or y0 > y1.
struct GridRect {
  int x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  bool empty() const { return x0 > x1 || y0 > y1; }
  // Grows to the smallest rectangle that also holds r.
  void add(const GridRect &r) {
    if (r.empty()) return;
    if (empty()) {
      *this = r;
      return;
    }
    x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
  }
};

class Pipeline {
 public:
  Pipeline();
  ~Pipeline();
  HRESULT draw(const DrawArgs &args);
  // Records a clear of the state's render target and depth-stencil surface.
  void clear(const ClearRect &r, const DeviceState &s);
  // Rasterises what is recorded; afterwards the targets' memory holds every step.
  void flush();
  // Occlusion: while counting, every pixel that passes all tests adds one.
  void count_samples(bool on);
  uint64_t samples_passed();  // after a flush
  // Presents a colour image as every step recorded leaves it: into a
  // window's pixels if given (on the workers, a row of tiles at a time, its
  // cleared tiles filled from their values), and into `front` (of the
  // image's size), which is owed the frame from then on rather than copied:
  // it takes the image's storage when the image is next cleared whole (the
  // clear leaves nothing of what it held), or a copy of its pixels before
  // anything else writes or reads the image; the frame's cleared tiles are
  // filled in only when the front is read (front_pixels).
  void present(Image &from, LineVector<uint32_t> &front, uint8_t *window = nullptr, size_t window_pitch = 0);
  // The front's pixels as presented, whole in memory.
  LineVector<uint32_t> &front_pixels(LineVector<uint32_t> &front);

  // What the draw's stages share, and what a batch's tile jobs read (public
  // for the task functions).
  struct DrawState;
  struct Batch;
  using TileSpan = GridRect;  // tiles of the batch's grid

 private:
  template <class Key>
  struct CacheEntry {
    Key key;
    std::unique_ptr<shader::Executable> exe;
  };
  const shader::Executable *vertex_program(const DeviceState &s, const VertexInput &input);
  const shader::Executable *pixel_program(const DeviceState &s);
  HRESULT derive(DrawState &f, uint32_t changed, const DeviceState &s);
  // Submits the open batch first when it cannot take a step to the state's targets.
  void make_room(const DeviceState &s, bool draw);
  void add_tiles(const std::vector<unsigned> &tiles);
  // Hands the open batch to the workers and opens the next.
  void submit_batch();
  bool order_after(Batch &b, const Batch &before);
  void wait_for_vertex_texture_targets(const DeviceState &s);
  void after_step();
  // Waits for every step recorded; cleared tiles stay cleared.
  void finish();
  ClearedTiles *cleared_tiles(Image *im, bool make);
  void write_cleared_tiles();
  void empty_batch(Batch &b);
  // A front owed its image's pixels, or holding them with cleared tiles not
  // yet filled in; free when front is null.
  struct Front {
    LineVector<uint32_t> *front = nullptr;
    Image *owed_by = nullptr;               // null: the front holds its pixels
    std::unique_ptr<ClearedTiles> cleared;  // the frame's cleared tiles, when it was presented
    UINT width = 0, height = 0;             // the frame's
  };
  Front *front_of(LineVector<uint32_t> *front, bool make);
  // The fronts owed `im`'s pixels take them: by its storage, when a clear
  // covers all of it, else by a copy.
  void settle_fronts(const Image *im, const ClearRect *clear = nullptr);
  // Every front's pixels whole in memory, and no front held.
  void fill_fronts();
  unsigned claim_record();
  void clean_record(unsigned record);

  // The open batch takes up to kBatchDraws draws, each in its own record, and
  // up to kBatchClears clears, in the order they were given. Up to kBatches
  // batches are on the workers at once, in order: enough for a chain of small
  // passes (the glow's blur) to be recorded while the workers draw the first,
  // so that the caller goes on to record what follows.
  static constexpr unsigned kBatchDraws = 16, kBatchClears = 16, kBatches = 40;
  // A record is reused only after its batch was submitted, and then once its
  // batch is done: enough for a draw in each batch on the workers.
  static constexpr unsigned kRecords = kBatches + kBatchDraws;
  struct Step {
    bool clear;
    unsigned index;  // into records_ or the batch's clears
  };


  Workers workers_;
  std::vector<CacheEntry<VertexKey>> vs_cache_;
  std::vector<CacheEntry<PixelKey>> ps_cache_;
  std::unique_ptr<DrawState> records_[kRecords];
  uint32_t pending_[kRecords];  // per record: StateChange bits not yet derived into it
  Workers::Ticket record_ticket_[kRecords] = {};  // the task of the batch that took the record
  bool record_used_[kRecords] = {};               // taken and not yet cleaned
  unsigned next_record_ = 0;
  std::unique_ptr<Batch> batches_[kBatches];
  Workers::Ticket batch_ticket_[kBatches] = {};
  unsigned open_ = 0;  // the batch being recorded
  uint32_t batch_serial_ = 0;  // batches submitted
  std::vector<unsigned> job_of_tile_;  // while ordering a batch: its job of each busy tile
  std::vector<Scratch> scratch_;  // one per worker
  std::vector<std::unique_ptr<ClearedTiles>> cleared_;  // per image with cleared tiles; free ones have none
  static constexpr unsigned kFronts = 4;
  Front fronts_[kFronts];
  bool owing_ = false;  // some front is owed an image's pixels
  std::atomic<uint64_t> samples_{0};
  bool counting_ = false;
};

}  // namespace mg::d3d9

#endif
