// What one simulated frame costs a pipeline: fetching a full-size frame
// through the MVS stand-in, as a ratio to copying the same bytes.
#include <cstring>
#include <vector>

#include "MvCameraControl.h"
#include "bench_support.h"
#include "camsim.h"

namespace {

void grab_frames(benchmark::State& state, unsigned format) {
  camsim_reset(CAMSIM_MVS);
  camsim_set_virtual_time(CAMSIM_MVS, 1);  // no waiting: only the work counts
  MV_CC_DEVICE_INFO_LIST list;
  void* h = nullptr;
  MV_CC_EnumDevices(MV_USB_DEVICE, &list);
  MV_CC_CreateHandle(&h, list.pDeviceInfo[0]);
  MV_CC_OpenDevice(h, MV_ACCESS_Exclusive, 0);
  MV_CC_SetEnumValue(h, "PixelFormat", format);
  MVCC_INTVALUE payload;
  MV_CC_GetIntValue(h, "PayloadSize", &payload);
  MV_CC_StartGrabbing(h);
  std::vector<unsigned char> block(payload.nCurValue + 2048);
  const double baseline = ksbench::memcpy_seconds(block.data(), payload.nCurValue);
  MV_FRAME_OUT_INFO_EX info;
  ksbench::run_with_ratio(state, baseline, [&] {
    MV_CC_GetOneFrameTimeout(h, block.data(), static_cast<unsigned>(block.size()), &info, 1000);
    benchmark::DoNotOptimize(block.data());
  });
  MV_CC_DestroyHandle(h);
}

void BM_FrameBayerRG8(benchmark::State& state) { grab_frames(state, PixelType_Gvsp_BayerRG8); }
void BM_FrameRGB8(benchmark::State& state) { grab_frames(state, PixelType_Gvsp_RGB8_Packed); }
void BM_FrameUYVY(benchmark::State& state) { grab_frames(state, PixelType_Gvsp_YUV422_Packed); }

BENCHMARK(BM_FrameBayerRG8);
BENCHMARK(BM_FrameRGB8);
BENCHMARK(BM_FrameUYVY);

}  // namespace
