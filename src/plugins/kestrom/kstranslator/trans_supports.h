// The built-in decoders, each of the Translator signature (see trans_map.h).
#pragma once

#include "trans_map.h"
