// The one limit on the bytes a single frame's result may take, shared by the
// translators and by the elements in front of them that size frames.
#pragma once

#include <cstdint>

namespace kstrans {

// Bytes of result records one frame may produce: 1 GiB, far beyond a 4K
// class map (8.3 million cells of 40 bytes) or a batch of 8 at 1080p.
constexpr uint64_t kResultBudgetBytes = uint64_t{1} << 30;

}  // namespace kstrans
