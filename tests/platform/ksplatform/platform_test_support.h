// Helpers of the platform stand-in tests: launch lines run to their end,
// results attached as a translator would, JSON Lines read back.
#pragma once

#include <gst/gst.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inference_result.h"

namespace kstest {

// The sink pad of an element named `name`, handed to attach_inference_result
// as a translator hands its own.
struct TranslatorPad {
  explicit TranslatorPad(const char* name);
  ~TranslatorPad();
  TranslatorPad(const TranslatorPad&) = delete;
  TranslatorPad& operator=(const TranslatorPad&) = delete;
  // Attaches `result` to `buffer`; a failed attach fails the test.
  void attach(GstBuffer* buffer, const kestrom::ai::Result& result) const;

  GstElement* element;
  GstPad* pad;
};

struct PipelineOutcome {
  bool reached_eos = false;
  std::string error;  // text of the first error message, if any
};

// Plays `description` until end of stream, an error or `timeout`.
PipelineOutcome run_pipeline(const std::string& description,
                             GstClockTime timeout = 60 * GST_SECOND);

// Sets `description` to PAUSED: the error text when that fails, "" when not.
std::string pause_error(const std::string& description);

// The file's lines, each parsed as one JSON value.
std::vector<nlohmann::json> read_json_lines(const std::string& path);

// Little-endian bytes of `floats`, as a tensor file holds them.
std::string tensor_file_bytes(const std::vector<float>& floats);

}  // namespace kstest
