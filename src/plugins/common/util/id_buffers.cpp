#include "id_buffers.h"

#include <mutex>
#include <new>
#include <utility>

namespace kstrans {

namespace {

// A few frames in flight of a few maps.
constexpr size_t kSpare = 8;

struct Store {
  std::mutex mutex;
  std::vector<std::vector<int32_t>*> spare;  // guarded by mutex
};

// Never destroyed: frames may still be released while the process exits.
Store& store() {
  static Store* made = new Store();
  return *made;
}

void give_back(std::vector<int32_t>* ids) {
  {
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.spare.size() < kSpare && ids->capacity() > 0) {
      try {
        s.spare.push_back(ids);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  delete ids;  // outside the lock: returning megabytes takes a while
}

}  // namespace

std::shared_ptr<std::vector<int32_t>> take_id_buffer(size_t size) {
  std::vector<int32_t>* ids = nullptr;
  {
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (auto it = s.spare.begin(); it != s.spare.end(); ++it) {
      if ((*it)->capacity() >= size) {
        ids = *it;
        s.spare.erase(it);
        break;
      }
    }
  }
  std::unique_ptr<std::vector<int32_t>> owned(ids != nullptr ? ids : new std::vector<int32_t>());
  owned->resize(size);
  // Should the control block fail, give_back takes the buffer.
  return std::shared_ptr<std::vector<int32_t>>(owned.release(), give_back);
}

}  // namespace kstrans
