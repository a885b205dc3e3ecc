#include "trans_map.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace kestrom {
namespace ai {

namespace {

using Key = std::pair<int32_t, int32_t>;  // topology, engine, compared as signed

std::mutex trans_maps_mutex;
std::map<Key, Translator> trans_maps;

Key key_of(const Topology& topology, const Engine& engine) {
  return {static_cast<int32_t>(topology), static_cast<int32_t>(engine)};
}

}  // namespace

bool registry_translator(Translator fn, const Topology& topology, const Engine& engine) {
  try {
    std::lock_guard<std::mutex> guard(trans_maps_mutex);
    trans_maps[key_of(topology, engine)] = std::move(fn);
  } catch (const std::bad_alloc&) {
    return false;  // not stored: saying so beats a lookup that later finds nothing
  }
  return true;
}

Translator get_translator(const Topology& topology, const Engine& engine) {
  try {
    std::lock_guard<std::mutex> guard(trans_maps_mutex);
    auto it = trans_maps.find(key_of(topology, engine));
    return it == trans_maps.end() ? Translator() : it->second;
  } catch (const std::bad_alloc&) {
    return Translator();
  }
}

}  // namespace ai
}  // namespace kestrom
