#include "trans_supports.h"

namespace kestrom {
namespace ai {

void init_supports() {}

}  // namespace ai
}  // namespace kestrom
