// The device-wide lock of a device made with D3DCREATE_MULTITHREADED: every
// method of the device and of the objects it makes holds it while it runs, so
// that several threads may call them at once. It is recursive, since methods
// call one another. A device made without the flag has none, and a guard of a
// null lock does nothing. The device's workers never take it: they call no
// method, so a method may wait for them while holding it.
#ifndef MESHGLOW_D3D9_API_LOCK_H
#define MESHGLOW_D3D9_API_LOCK_H

#include <mutex>

namespace mg::d3d9 {

using ApiMutex = std::recursive_mutex;

class ApiGuard {
 public:
  explicit ApiGuard(ApiMutex *mutex) : mutex_(mutex) {
    if (mutex_) mutex_->lock();
  }
  ~ApiGuard() {
    if (mutex_) mutex_->unlock();
  }
  ApiGuard(const ApiGuard &) = delete;
  ApiGuard &operator=(const ApiGuard &) = delete;

 private:
  ApiMutex *mutex_;
};

}  // namespace mg::d3d9

#endif
