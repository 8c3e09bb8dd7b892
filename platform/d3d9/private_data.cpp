#include "private_data.h"

#include <cstring>

#include "device.h"

namespace mg::d3d9 {

PrivateData::~PrivateData() {
  for (Entry &e : entries_) release(e);
}

void PrivateData::release(Entry &e) {
  if (e.object) e.object->Release();
  e.object = nullptr;
}

// A second set under the same GUID replaces the first, releasing its object.
HRESULT PrivateData::set(REFGUID guid, const void *data, DWORD size, DWORD flags) {
  if (flags & ~DWORD(D3DSPD_IUNKNOWN)) {
    report("SetPrivateData: flags 0x%x are not 0 or D3DSPD_IUNKNOWN", flags);
    return D3DERR_INVALIDCALL;
  }
  if (!data && size) {
    report("SetPrivateData: no data for %u bytes", size);
    return D3DERR_INVALIDCALL;
  }
  Entry e{guid, {}, nullptr};
  if (flags & D3DSPD_IUNKNOWN) {
    if (size != sizeof(IUnknown *) || !data) {
      report("SetPrivateData: an IUnknown is %zu bytes, not %u", sizeof(IUnknown *), size);
      return D3DERR_INVALIDCALL;
    }
    std::memcpy(&e.object, data, sizeof e.object);
    if (!e.object) {
      report("SetPrivateData: the IUnknown pointer is null");
      return D3DERR_INVALIDCALL;
    }
    e.object->AddRef();
  } else {
    e.bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
  }
  IUnknown *dropped = nullptr;  // released outside the lock: its Release may reach this resource
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *slot = nullptr;
    for (Entry &old : entries_)
      if (old.guid == guid) slot = &old;
    if (slot) {
      dropped = slot->object;
      *slot = std::move(e);
    } else {
      entries_.push_back(std::move(e));
    }
  }
  if (dropped) dropped->Release();
  return D3D_OK;
}

// No buffer, or one too small: the size needed, with D3DERR_MOREDATA for the
// latter. An IUnknown given back gains a reference.
HRESULT PrivateData::get(REFGUID guid, void *data, DWORD *size) const {
  if (!size) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry &e : entries_) {
    if (e.guid != guid) continue;
    DWORD need = e.object ? DWORD(sizeof(IUnknown *)) : DWORD(e.bytes.size());
    if (!data) {
      *size = need;
      return D3D_OK;
    }
    if (*size < need) {
      *size = need;
      return D3DERR_MOREDATA;
    }
    *size = need;
    if (e.object) {
      e.object->AddRef();
      std::memcpy(data, &e.object, sizeof e.object);
    } else if (need) {
      std::memcpy(data, e.bytes.data(), need);
    }
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

HRESULT PrivateData::free(REFGUID guid) {
  IUnknown *dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = 0;
    while (i < entries_.size() && entries_[i].guid != guid) ++i;
    if (i == entries_.size()) return D3DERR_NOTFOUND;
    dropped = entries_[i].object;
    entries_.erase(entries_.begin() + ptrdiff_t(i));
  }
  if (dropped) dropped->Release();
  return D3D_OK;
}

}  // namespace mg::d3d9
