// The application's private data on a resource (Set/Get/FreePrivateData):
// bytes kept by value under a GUID, or an IUnknown held by reference when set
// with D3DSPD_IUNKNOWN.
#ifndef MESHGLOW_D3D9_PRIVATE_DATA_H
#define MESHGLOW_D3D9_PRIVATE_DATA_H

#include <d3d9.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace mg::d3d9 {

class PrivateData {
 public:
  PrivateData() = default;
  PrivateData(const PrivateData &) = delete;
  PrivateData &operator=(const PrivateData &) = delete;
  ~PrivateData();  // releases the objects held

  HRESULT set(REFGUID guid, const void *data, DWORD size, DWORD flags);
  HRESULT get(REFGUID guid, void *data, DWORD *size) const;
  HRESULT free(REFGUID guid);

 private:
  struct Entry {
    GUID guid;
    std::vector<uint8_t> bytes;
    IUnknown *object = nullptr;  // with D3DSPD_IUNKNOWN
  };
  static void release(Entry &e);
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace mg::d3d9

#endif
