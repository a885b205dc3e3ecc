// Storage of segmentation maps kept from one frame for the next: a map of
// hundreds of thousands of cells freed every frame goes back to the system
// and is faulted in again for the next one.
#pragma once

#include <cstddef>

#include "inference_result.h"

namespace kstrans {

// A map of `images` × `rows` × `columns` cells, every row exactly `columns`
// long. Its cells hold whatever they held before (built in full when no
// kept map has this shape): the caller overwrites every one.
kestrom::ai::Segments take_map_storage(size_t images, size_t rows, size_t columns);

// Keeps the map of a segmentation `result` (once attached, no longer
// needed) for a later take_map_storage(); `result` is left without
// payload. Other kinds, and maps beyond what is kept, are released.
void keep_map_storage(kestrom::ai::Result& result);

}  // namespace kstrans
