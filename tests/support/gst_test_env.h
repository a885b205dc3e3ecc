#pragma once

namespace kstest {

// Points GStreamer at the build's plugins and registry; call before gst_init.
void configure_environment();

}  // namespace kstest
