// Class-id buffers of segmentation maps, kept between frames: a map's ids
// take megabytes, and a buffer returned to the system with every frame is
// faulted in again for the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "worker_pool.h"

namespace kstrans {

// A buffer of `size` ids whose values are left from earlier use: the
// caller overwrites every one. When its last owner lets go it goes back to
// a small store for the next call (from any thread), or to the system when
// the store is full. Throws std::bad_alloc when memory runs out.
KS_POOL_API std::shared_ptr<std::vector<int32_t>> take_id_buffer(size_t size);

}  // namespace kstrans
