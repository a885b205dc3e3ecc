#include "trans_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "trans_supports.h"

using namespace kestrom::ai;

namespace {

bool decoder_a(const void*, const std::vector<int>&, const std::vector<std::string>&,
               const TranslateInfo&, Result& r) {
  r.make_classifications().push_back({0, "", "a", 1.0f});
  return true;
}

bool decoder_b(const void*, const std::vector<int>&, const std::vector<std::string>&,
               const TranslateInfo&, Result& r) {
  r.make_classifications().push_back({0, "", "b", 1.0f});
  return false;
}

std::string label_of(const Translator& t) {
  Result r;
  t(nullptr, {}, {}, TranslateInfo(), r);
  return r.classifications() ? r.classifications()->front().label : "";
}

using DecoderFn = bool (*)(const void*, const std::vector<int>&, const std::vector<std::string>&,
                           const TranslateInfo&, Result&);

bool holds(const Translator& t, DecoderFn fn) {
  const DecoderFn* target = t.target<DecoderFn>();
  return target != nullptr && *target == fn;
}

}  // namespace

// First in the file: it needs a registry that nothing has filled yet.
TEST(Registry, BuiltInDecodersAfterInitSupports) {
  EXPECT_FALSE(get_translator(Topology::Classifier, Engine::Generic));
  EXPECT_FALSE(get_translator(Topology::SSD, Engine::Generic));

  init_supports();
  EXPECT_TRUE(holds(get_translator(Topology::Classifier, Engine::Generic), ClassifierTopology));
  EXPECT_TRUE(holds(get_translator(Topology::SSD, Engine::Generic), SSDTopology));
  // Only the pairs of the table: no engine-specific SSD or classifier decoder,
  // no engine-independent YOLOv3 one.
  EXPECT_FALSE(get_translator(Topology::SSD, Engine::TensorRT));
  EXPECT_FALSE(get_translator(Topology::Classifier, Engine::OpenVINO));
  EXPECT_FALSE(get_translator(Topology::Yolov3, Engine::Generic));

  // Another component's decoder wins until the next init_supports.
  EXPECT_TRUE(registry_translator(decoder_a, Topology::Classifier, Engine::Generic));
  EXPECT_TRUE(holds(get_translator(Topology::Classifier, Engine::Generic), decoder_a));
  init_supports();
  EXPECT_TRUE(holds(get_translator(Topology::Classifier, Engine::Generic), ClassifierTopology));
}

TEST(Registry, LookupFindsExactlyThePairRegistered) {
  // Topology and engine values no built-in decoder uses.
  const Topology unused_topology = static_cast<Topology>(5);
  EXPECT_FALSE(get_translator(unused_topology, Engine::Generic));

  EXPECT_TRUE(registry_translator(decoder_a, unused_topology, Engine::OpenVINO));
  EXPECT_FALSE(get_translator(unused_topology, Engine::Generic));
  EXPECT_FALSE(get_translator(unused_topology, Engine::TensorRT));
  EXPECT_FALSE(get_translator(static_cast<Topology>(0), Engine::OpenVINO));
  Translator found = get_translator(unused_topology, Engine::OpenVINO);
  ASSERT_TRUE(found);
  EXPECT_EQ(label_of(found), "a");

  // The last registration wins, and replacing still answers true.
  EXPECT_TRUE(registry_translator(decoder_b, unused_topology, Engine::OpenVINO));
  EXPECT_EQ(label_of(get_translator(unused_topology, Engine::OpenVINO)), "b");
  // A copy handed out earlier is unaffected.
  EXPECT_EQ(label_of(found), "a");

  // Storing an empty translator makes the pair look unregistered.
  EXPECT_TRUE(registry_translator(Translator(), unused_topology, Engine::OpenVINO));
  EXPECT_FALSE(get_translator(unused_topology, Engine::OpenVINO));
}

TEST(Registry, InitSupportsIsRepeatableAndRestoresBuiltIns) {
  init_supports();
  std::vector<bool> before;
  for (int t = 0; t <= 6; ++t) {
    for (int e = 0; e <= 2; ++e) {
      before.push_back(
          static_cast<bool>(get_translator(static_cast<Topology>(t), static_cast<Engine>(e))));
    }
  }
  init_supports();
  size_t i = 0;
  for (int t = 0; t <= 6; ++t) {
    for (int e = 0; e <= 2; ++e) {
      EXPECT_EQ(static_cast<bool>(get_translator(static_cast<Topology>(t), static_cast<Engine>(e))),
                before[i++])
          << t << "/" << e;
    }
  }
}

TEST(Registry, LookupsRaceWithRegistrations) {
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::atomic<long> not_built_in{0};
  std::atomic<int> running{0};
  std::vector<std::thread> readers;
  const Topology topology = static_cast<Topology>(5);
  registry_translator(decoder_a, topology, Engine::Generic);
  init_supports();
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      ++running;
      while (!stop) {
        if (get_translator(topology, Engine::Generic)) ++found;
        // Re-registering the same decoders never shows a reader anything else.
        if (!holds(get_translator(Topology::Classifier, Engine::Generic), ClassifierTopology) ||
            !holds(get_translator(Topology::SSD, Engine::Generic), SSDTopology)) {
          ++not_built_in;
        }
      }
    });
  }
  while (running < 4) std::this_thread::yield();
  // Registrations keep replacing the entry until the readers have looked it
  // up many times, whatever the scheduling.
  for (int i = 0; i < 2000 || found < 1000; ++i) {
    init_supports();
    registry_translator(i % 2 ? Translator(decoder_a) : Translator(decoder_b), topology,
                        Engine::Generic);
  }
  stop = true;
  for (auto& t : readers) t.join();
  // Every lookup saw a complete entry: one of the two decoders.
  EXPECT_GE(found.load(), 1000);
  EXPECT_EQ(not_built_in.load(), 0);
}
