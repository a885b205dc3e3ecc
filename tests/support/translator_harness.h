// One translator element in a GstHarness, fed [frame, tensor] lists: the
// set-up every translator element test shares.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kstest {

class TranslatorHarness {
 public:
  // `launch`: the element with its properties in launch syntax
  // ("kstrans_fcn batch_num=2"); `caps`: what upstream announces. An element
  // that cannot be made (its plugin did not load) fails the test and leaves
  // `h` null.
  explicit TranslatorHarness(const std::string& launch, const std::string& caps = "video/x-raw");
  ~TranslatorHarness();
  TranslatorHarness(const TranslatorHarness&) = delete;
  TranslatorHarness& operator=(const TranslatorHarness&) = delete;

  GstElement* element() const { return h->element; }

  // Pushes one [frame, tensor] list, expects GST_FLOW_OK and exactly one
  // frame out, and returns that frame (the caller owns it; null when none).
  GstBuffer* run(const std::vector<float>& tensor);

  // The texts of the warnings (or errors) the element posted on its bus since
  // the last call, oldest first.
  std::vector<std::string> warnings() { return take(GST_MESSAGE_WARNING); }
  std::vector<std::string> errors() { return take(GST_MESSAGE_ERROR); }

  GstHarness* h = nullptr;

 private:
  std::vector<std::string> take(GstMessageType type);
  GstBus* bus_ = nullptr;
};

// A fixture around one TranslatorHarness; the test body runs only when the
// element was made.
class TranslatorTest : public ::testing::Test {
 protected:
  explicit TranslatorTest(std::string launch, std::string caps = "video/x-raw")
      : launch_(std::move(launch)), caps_(std::move(caps)) {}
  void SetUp() override;
  void TearDown() override;

  GstElement* element() const { return h->element; }
  GstBuffer* run(const std::vector<float>& tensor) { return harness_->run(tensor); }
  std::vector<std::string> warnings() { return harness_->warnings(); }

  GstHarness* h = nullptr;

 private:
  std::string launch_;
  std::string caps_;
  std::optional<TranslatorHarness> harness_;
};

}  // namespace kstest
