// Acquisition timing (free-running and triggered) and the test pattern.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camsim_model.h"

namespace camsim {

namespace {

// Frames a camera keeps before the oldest unfetched one is overwritten.
constexpr int64_t kCameraBuffers = 8;

Node* dev(Camera& c, const char* name) { return find_node(c, CAMSIM_MAP_DEVICE, name); }

// Times saturate rather than wrap: a caller may wait without limit.
int64_t later(int64_t t, int64_t d) { return d > INT64_MAX - t ? INT64_MAX : t + d; }

int64_t dev_int(Camera& c, const char* name, int64_t fallback) {
  Node* n = c.device.raw(name);
  return n != nullptr ? int_value(c, CAMSIM_MAP_DEVICE, *n) : fallback;
}

double dev_float(Camera& c, const char* name, double fallback) {
  Node* n = c.device.raw(name);
  return n != nullptr ? n->fvalue : fallback;
}

bool entry_is(Camera& c, const char* name, const char* symbolic) {
  Node* n = dev(c, name);
  return n != nullptr && !n->entries.empty() && n->entries[n->current].symbolic == symbolic;
}

int64_t frame_interval_us(Camera& c) {
  const double rate = dev_float(
      c, c.family == Family::Flir ? "AcquisitionResultingFrameRate" : "ResultingFrameRate", 1.0);
  return std::max<int64_t>(1, std::llround(1e6 / (rate > 0 ? rate : 1.0)));
}

// Turns the camera's timing into the next pending frame, when one is due.
void schedule(Camera& c, int64_t now) {
  Acquisition& a = c.acq;
  const int64_t interval = frame_interval_us(c);
  int64_t ready;
  if (entry_is(c, "TriggerMode", "On")) {
    if (a.triggers.empty()) return;
    const int64_t trigger = a.triggers.front();
    a.triggers.pop_front();
    const int64_t exposure = std::llround(std::max(0.0, dev_float(c, "ExposureTime", 0.0)));
    ready = later(trigger, exposure);
    if (a.delivered > 0) ready = std::max(ready, later(a.last_ready_us, interval));
  } else {
    if (a.next_slot_us < 0) a.next_slot_us = later(a.started_us, interval);
    if (now > a.next_slot_us + kCameraBuffers * interval) {
      const int64_t lost = (now - a.next_slot_us) / interval - (kCameraBuffers - 1);
      a.next_id += lost;
      a.next_slot_us += lost * interval;
    }
    // Lost frames take their numbers and their slots with them.
    if (c.dropped_frames > 0) {
      a.next_id += c.dropped_frames;
      a.next_slot_us = later(a.next_slot_us, c.dropped_frames * interval);
      c.dropped_frames = 0;
    }
    ready = a.next_slot_us;
    a.next_slot_us = later(a.next_slot_us, interval);
  }
  if (c.dropped_frames > 0) {  // triggered: the triggered frames were lost
    a.next_id += c.dropped_frames;
    c.dropped_frames = 0;
  }
  if (c.delay_frames != 0) {
    ready = later(ready, c.delay_us);
    if (c.delay_frames > 0) --c.delay_frames;
  }
  const bool incomplete = c.incomplete_frames != 0;
  if (c.incomplete_frames > 0) --c.incomplete_frames;
  a.pending = PendingFrame{true, a.next_id++, ready, incomplete};
}

void describe_frame(Camera& c, const PendingFrame& p, FrameSpec* f) {
  f->id = p.id;
  f->timestamp_us = p.ready_us;
  f->incomplete = p.incomplete;
  f->width = static_cast<uint32_t>(dev_int(c, "Width", 0));
  f->height = static_cast<uint32_t>(dev_int(c, "Height", 0));
  f->pixel_format = static_cast<uint32_t>(dev_int(c, "PixelFormat", pfnc::Mono8));
  f->size = static_cast<size_t>(f->width) * f->height * bytes_per_pixel(f->pixel_format);
  f->sensor_width = static_cast<uint32_t>(std::max<int64_t>(1, dev_int(c, "SensorWidth", 1)));
  f->sensor_height = static_cast<uint32_t>(std::max<int64_t>(1, dev_int(c, "SensorHeight", 1)));
  f->offset_x = dev_int(c, "OffsetX", 0);
  f->offset_y = dev_int(c, "OffsetY", 0);
  f->bin_h = std::max<int64_t>(1, dev_int(c, "BinningHorizontal", 1));
  f->bin_v = std::max<int64_t>(1, dev_int(c, "BinningVertical", 1));
  f->flip_x = dev_int(c, "ReverseX", 0) != 0;
  f->flip_y = dev_int(c, "ReverseY", 0) != 0;
  f->gain = std::pow(10.0, dev_float(c, "Gain", 0.0) / 20.0);  // dB
  if (c.family == Family::Flir) {
    f->black = dev_float(c, "BlackLevel", 0.0) / 100.0 * 255.0;  // percent
  } else {
    f->black = dev_int(c, "BlackLevelEnable", 0) ? dev_int(c, "BlackLevel", 0) / 16.0 : 0.0;
  }
  f->gamma = dev_int(c, "GammaEnable", 0) ? dev_float(c, "Gamma", 1.0) : 0.0;
}

}  // namespace

Status begin_acquisition(Bench& b, Camera& c) {
  if (!c.plugged) return Status::DeviceLost;
  if (c.acq.running) return Status::AlreadyStreaming;
  const int held = c.acq.held;
  c.acq = Acquisition{};
  c.acq.held = held;
  c.acq.running = true;
  c.acq.started_us = now_us(b);
  c.acq.next_slot_us = -1;
  refresh(c);
  return Status::Ok;
}

Status end_acquisition(Bench& b, Camera& c) {
  if (!c.acq.running) return Status::NotStreaming;
  c.acq.running = false;
  c.acq.pending = PendingFrame{};
  c.acq.triggers.clear();
  refresh(c);
  b.cv.notify_all();
  return Status::Ok;
}

Status next_frame(Call& call, std::shared_ptr<Camera> c, int64_t timeout_us, int max_held,
                  FrameSpec* out) {
  Bench& b = call.bench;
  const uint64_t epoch = b.epoch;
  constexpr int64_t kNever = INT64_MAX;
  const int64_t deadline = timeout_us < 0 ? kNever : later(now_us(b), timeout_us);
  for (;;) {
    apply_due_events(b);
    if (b.epoch != epoch || !c->plugged) return Status::DeviceLost;
    Acquisition& a = c->acq;
    if (!a.running) return Status::NotStreaming;
    const int64_t now = now_us(b);
    const bool starved = max_held > 0 && a.held >= max_held;
    if (!starved && !a.pending.valid) schedule(*c, now);
    if (!starved && a.pending.valid && a.pending.ready_us <= now) {
      describe_frame(*c, a.pending, out);
      a.last_ready_us = a.pending.ready_us;
      a.pending.valid = false;
      ++a.delivered;
      return Status::Ok;
    }
    if (now >= deadline) return Status::Timeout;
    int64_t wake = std::min(deadline, next_event_us(b));
    if (!starved && a.pending.valid) wake = std::min(wake, a.pending.ready_us);
    if (b.virtual_time) {
      // Nothing can happen while this call holds the clock still.
      if (wake == kNever) return Status::Timeout;
      b.virtual_now = std::max(b.virtual_now, wake);
      continue;
    }
    ++b.waiting;
    if (wake == kNever) {
      b.cv.wait(call.lock);
    } else {
      // In bounded steps: the clock's arithmetic must not overflow.
      b.cv.wait_for(call.lock,
                    std::chrono::microseconds(std::min<int64_t>(wake - now, 3600000000)));
    }
    --b.waiting;
  }
}

size_t bytes_per_pixel(uint32_t pixel_format) {
  // PFNC codes carry the bits per pixel in their third byte.
  const size_t bits = (pixel_format >> 16) & 0xFF;
  return bits >= 8 ? (bits + 7) / 8 : 1;
}

// --- Test pattern ---
//
// Eight colour bars (75 %) over the upper two thirds and a grey ramp below, both
// scrolling sideways by 8 sensor pixels a frame, a white band running down by
// 4 rows a frame, and the frame number in the top left corner. The pattern is
// laid on the sensor, so region of interest, binning and reverse show in it.

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// 75 % bars, so that gain and black level have room to show.
constexpr Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

// 5 x 7 digits, one byte a row, bit 4 leftmost.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

uint8_t luma(const Rgb& p) { return static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8); }

// BT.601 studio range, as GStreamer reads UYVY and YUY2 by default.
uint8_t video_y(const Rgb& p) {
  return static_cast<uint8_t>(16 + ((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8));
}
uint8_t video_u(int r, int g, int b) {
  return static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
}
uint8_t video_v(int r, int g, int b) {
  return static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

bool is_bayer(uint32_t f) { return f >= pfnc::BayerGR8 && f <= pfnc::BayerBG8; }

// Colour channel (0 R, 1 G, 2 B) of a Bayer site.
int bayer_channel(uint32_t f, int row_parity, size_t x) {
  static const char* const kLayouts[4] = {"GRBG", "RGGB", "GBRG", "BGGR"};
  const char c = kLayouts[f - pfnc::BayerGR8][row_parity * 2 + static_cast<int>(x & 1)];
  return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}

void convert_row(const Rgb* rgb, size_t width, uint32_t f, int parity, uint8_t* out) {
  if (is_bayer(f)) {
    for (size_t x = 0; x < width; ++x) {
      const Rgb& p = rgb[x];
      const int ch = bayer_channel(f, parity, x);
      out[x] = ch == 0 ? p.r : ch == 1 ? p.g : p.b;
    }
    return;
  }
  switch (f) {
    case pfnc::RGB8:
    case pfnc::BGR8:
      for (size_t x = 0; x < width; ++x) {
        const Rgb& p = rgb[x];
        out[3 * x] = f == pfnc::RGB8 ? p.r : p.b;
        out[3 * x + 1] = p.g;
        out[3 * x + 2] = f == pfnc::RGB8 ? p.b : p.r;
      }
      return;
    case pfnc::UYVY:
    case pfnc::YUYV:
    case pfnc::YCbCr422_8:
      for (size_t x = 0; x < width; x += 2) {
        const Rgb& a = rgb[x];
        const Rgb& b = rgb[x + 1 < width ? x + 1 : x];
        const uint8_t u = video_u((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2);
        const uint8_t v = video_v((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2);
        uint8_t* q = out + 2 * x;
        const bool uyvy = f == pfnc::UYVY;
        q[uyvy ? 1 : 0] = video_y(a);
        q[uyvy ? 0 : 1] = u;
        if (x + 1 < width) {
          q[uyvy ? 3 : 2] = video_y(b);
          q[uyvy ? 2 : 3] = v;
        }
      }
      return;
    case pfnc::Mono10:
    case pfnc::Mono12:
      for (size_t x = 0; x < width; ++x) {
        const unsigned v = static_cast<unsigned>(luma(rgb[x])) << (f == pfnc::Mono10 ? 2 : 4);
        out[2 * x] = static_cast<uint8_t>(v & 0xFF);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      return;
    default: {
      // Mono8, and any other format as grey in every byte.
      const size_t bpp = bytes_per_pixel(f);
      for (size_t x = 0; x < width; ++x) std::memset(out + bpp * x, luma(rgb[x]), bpp);
    }
  }
}

// The frame number, white on black, drawn a row at a time in the frame's own
// format (grey converts alike in every one, Bayer sites included).
void draw_counter(const FrameSpec& f, uint8_t* dst, size_t stride) {
  char text[24];
  const int digits = std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(f.id));
  const size_t s = std::max<size_t>(1, std::min(f.width, f.height) / 90);
  const size_t x0 = (s + 1) & ~size_t{1};  // even, so 4:2:2 pairs stay whole
  if (x0 >= f.width) return;
  const size_t box_w = std::min((static_cast<size_t>(digits) * 6 + 3) * s, f.width - x0);
  const size_t box_h = 9 * s;
  const size_t bpp = bytes_per_pixel(f.pixel_format);
  std::vector<Rgb> grey(box_w);
  std::vector<uint8_t> row(box_w * bpp);
  for (size_t by = 0; by < box_h && s + by < f.height; ++by) {
    const size_t glyph_row = by / s;  // 0 and 8 are the margins
    if (by % s == 0) {                // the s rows of one glyph row are alike
      for (size_t bx = 0; bx < box_w; ++bx) {
        bool lit = false;
        const size_t cell = bx / s;  // 0 is the margin, then 6 cells a digit
        if (glyph_row >= 1 && glyph_row <= 7 && cell >= 1) {
          const size_t digit = (cell - 1) / 6, col = (cell - 1) % 6;
          if (digit < static_cast<size_t>(digits) && col < 5) {
            lit = (kDigits[text[digit] - '0'][glyph_row - 1] >> (4 - col)) & 1;
          }
        }
        const uint8_t g = lit ? 255 : 0;
        grey[bx] = Rgb{g, g, g};
      }
      convert_row(grey.data(), box_w, f.pixel_format, 0, row.data());
    }
    std::memcpy(dst + (s + by) * stride + x0 * bpp, row.data(), row.size());
  }
}

}  // namespace

void render(const FrameSpec& f, unsigned char* dst) {
  const size_t w = f.width, h = f.height;
  if (w == 0 || h == 0 || dst == nullptr) return;
  const size_t bpp = bytes_per_pixel(f.pixel_format);
  const size_t stride = w * bpp;

  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) {
    double x = std::min(1.0, std::max(0.0, (v * f.gain + f.black) / 255.0));
    if (f.gamma > 0) x = std::pow(x, f.gamma);
    lut[v] = static_cast<uint8_t>(std::lround(x * 255.0));
  }

  // Three kinds of row (bars, ramp, band), each in both row parities.
  const int64_t sw = f.sensor_width, shh = f.sensor_height;
  const int64_t phase = (f.id * 8) % sw;
  std::vector<Rgb> rgb(w);
  std::vector<uint8_t> rows(6 * stride);
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t x = 0; x < w; ++x) {
      const int64_t sx = (f.offset_x + static_cast<int64_t>(f.flip_x ? w - 1 - x : x)) * f.bin_h;
      const int64_t u = (sx + phase) % sw;
      Rgb p{255, 255, 255};
      if (kind == 0) p = kBars[u * 8 / sw];
      if (kind == 1) p.r = p.g = p.b = static_cast<uint8_t>(u * 256 / sw);
      rgb[x] = Rgb{lut[p.r], lut[p.g], lut[p.b]};
    }
    for (int parity = 0; parity < 2; ++parity) {
      convert_row(rgb.data(), w, f.pixel_format, parity,
                  rows.data() + (kind * 2 + parity) * stride);
    }
  }
  const int64_t band = (f.id * 4) % shh;
  for (size_t y = 0; y < h; ++y) {
    const int64_t sy = (f.offset_y + static_cast<int64_t>(f.flip_y ? h - 1 - y : y)) * f.bin_v;
    const int kind = (sy >= band && sy < band + 8) ? 2 : (sy * 3 >= shh * 2) ? 1 : 0;
    std::memcpy(dst + y * stride, rows.data() + (kind * 2 + static_cast<int>(y & 1)) * stride,
                stride);
  }
  draw_counter(f, dst, stride);
  if (f.incomplete) {
    // The second half never arrived.
    std::memset(dst + (h / 2) * stride, 0, (h - h / 2) * stride);
  }
}

}  // namespace camsim
