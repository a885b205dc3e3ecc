// Node maps of the simulated cameras: their contents, seeded from 1.6 MP
// USB3/GigE machine-vision cameras (1440 x 1080 sensor), access rules,
// checked reads and writes, and the values derived from the settings.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "camsim_model.h"

namespace camsim {

namespace {

// Builds two node maps for each simulated camera, one for the device and one for the transport
// layer, then answers checked reads and writes on them. A checked write tests plug state, type and
// current access, stores the value, lets a binning change rescale the image window, and ends in
// refresh(). That function recomputes limits, payload and frame rates from the stored settings, so
// derived nodes are correct only after it has run. The force functions skip the access checks but
// take the same path afterwards. Gates, locks and aliases are data on the nodes, interpreted at
// the moment of access.
constexpr unsigned kNotPresent = kAllAccess & ~CAMSIM_PRESENT;

// Callers finish with each returned Node reference before adding the next node, so nothing depends
// on it staying valid while the container grows.
struct Builder {
  NodeMap& m;

  Node& add(const std::string& name, camsim_node_type type, unsigned flags) {
    // The index is taken before the node is appended, so it equals the new node's position.
    // Lookups go through this position, so nodes must not be reordered or removed.
    m.index[name] = m.nodes.size();
    m.nodes.emplace_back();
    Node& n = m.nodes.back();
    n.name = name;
    n.type = type;
    n.flags = flags;
    return n;
  }
  void category(const std::string& name, std::initializer_list<const char*> children) {
    Node& n = add(name, CAMSIM_NODE_CATEGORY, kReadOnly);
    for (const char* c : children) n.children.emplace_back(c);
  }
  Node& integer(const std::string& name, int64_t v, int64_t min, int64_t max, int64_t inc,
                unsigned flags = kAllAccess) {
    Node& n = add(name, CAMSIM_NODE_INTEGER, flags);
    n.ivalue = v;
    n.imin = min;
    n.imax = max;
    n.iinc = inc;
    return n;
  }
  Node& real(const std::string& name, double v, double min, double max,
             unsigned flags = kAllAccess) {
    Node& n = add(name, CAMSIM_NODE_FLOAT, flags);
    n.fvalue = v;
    n.fmin = min;
    n.fmax = max;
    return n;
  }
  Node& boolean(const std::string& name, bool v, unsigned flags = kAllAccess) {
    Node& n = add(name, CAMSIM_NODE_BOOLEAN, flags);
    n.bvalue = v;
    return n;
  }
  Node& enumeration(const std::string& name, std::initializer_list<Entry> entries,
                    const std::string& current, unsigned flags = kAllAccess) {
    Node& n = add(name, CAMSIM_NODE_ENUMERATION, flags);
    n.entries = entries;
    // entry_index() gives -1 for a name that is not in the list. The max turns that into entry 0,
    // so the cast to size_t can not wrap to a huge index.
    n.current = static_cast<size_t>(std::max(0, entry_index(n, current)));
    return n;
  }
  void command(const std::string& name) { add(name, CAMSIM_NODE_COMMAND, kCommand); }
  Node& text(const std::string& name, const std::string& v, unsigned flags = kReadOnly) {
    Node& n = add(name, CAMSIM_NODE_STRING, flags);
    n.svalue = v;
    return n;
  }
};

// Makes a node writable only while the node named by the gate, in the same map, has this integer
// value. effective_access() evaluates it on each access, so later changes of the gate count at
// once.
Node& gated(Node& n, const char* gate, int64_t value) {
  n.gate = gate;
  n.gate_value = value;
  return n;
}

Node& locked(Node& n) {
  n.locked_while_streaming = true;
  return n;
}

void build_device_map(Camera& c) {
  const bool flir = c.family == Family::Flir;
  Builder b{c.device};
  b.category("Root", {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "AnalogControl",
                      "TransportLayerControl"});

  b.category("DeviceControl", {"DeviceVendorName", "DeviceModelName", "DeviceVersion",
                               "DeviceSerialNumber", "DeviceUserID", "DeviceTemperature"});
  b.text("DeviceVendorName", c.info.vendor);
  b.text("DeviceModelName", c.info.model);
  b.text("DeviceVersion", c.info.version);
  b.text("DeviceSerialNumber", c.info.serial);
  b.text("DeviceUserID", c.info.user_name, kAllAccess);
  b.real("DeviceTemperature", 41.5, -20.0, 100.0, kReadOnly);

  b.category("ImageFormatControl",
             {"SensorWidth", "SensorHeight", "WidthMax", "HeightMax", "Width", "Height", "OffsetX",
              "OffsetY", "PixelFormat", "BinningSelector", "BinningHorizontal", "BinningVertical",
              "ReverseX", "ReverseY"});
  b.integer("SensorWidth", 1440, 1440, 1440, 1, kReadOnly);
  b.integer("SensorHeight", 1080, 1080, 1080, 1, kReadOnly);
  b.integer("WidthMax", 1440, 1, 1440, 1, kReadOnly);
  b.integer("HeightMax", 1080, 1, 1080, 1, kReadOnly);
  locked(b.integer("Width", 1440, 32, 1440, 8));
  locked(b.integer("Height", 1080, 32, 1080, 2));
  b.integer("OffsetX", 0, 0, 1408, flir ? 4 : 8);
  b.integer("OffsetY", 0, 0, 1048, 2);
  if (flir) {
    locked(b.enumeration("PixelFormat",
                         {{"Mono8", pfnc::Mono8},
                          {"BayerRG8", pfnc::BayerRG8},
                          {"BayerGR8", pfnc::BayerGR8},
                          {"BayerGB8", pfnc::BayerGB8},
                          {"BayerBG8", pfnc::BayerBG8},
                          {"RGB8Packed", pfnc::RGB8},
                          {"BGR8", pfnc::BGR8},
                          {"YUV422Packed", pfnc::UYVY},
                          {"YCbCr422_8", pfnc::YCbCr422_8}},
                         "BayerRG8"));
    b.enumeration("BinningSelector", {{"All", 0}, {"Sensor", 1}, {"ISP", 2}}, "All");
    locked(b.integer("BinningHorizontal", 1, 1, 4, 1));
    locked(b.integer("BinningVertical", 1, 1, 4, 1));
  } else {
    locked(b.enumeration("PixelFormat",
                         {{"Mono8", pfnc::Mono8},
                          {"Mono10", pfnc::Mono10},
                          {"Mono12", pfnc::Mono12},
                          {"BayerGR8", pfnc::BayerGR8},
                          {"BayerRG8", pfnc::BayerRG8},
                          {"BayerGB8", pfnc::BayerGB8},
                          {"BayerBG8", pfnc::BayerBG8},
                          {"RGB8Packed", pfnc::RGB8},
                          {"BGR8Packed", pfnc::BGR8},
                          {"YUV422_8_UYVY", pfnc::UYVY},
                          {"YUV422_8", pfnc::YUYV}},
                         "BayerRG8"));
    b.enumeration("BinningSelector", {{"Region0", 0}}, "Region0");
    locked(b.enumeration("BinningHorizontal",
                         {{"BinningHorizontal1", 1},
                          {"BinningHorizontal2", 2},
                          {"BinningHorizontal3", 3},
                          {"BinningHorizontal4", 4}},
                         "BinningHorizontal1"));
    locked(b.enumeration("BinningVertical",
                         {{"BinningVertical1", 1},
                          {"BinningVertical2", 2},
                          {"BinningVertical3", 3},
                          {"BinningVertical4", 4}},
                         "BinningVertical1"));
  }
  b.boolean("ReverseX", false);
  b.boolean("ReverseY", false);

  const char* resulting = flir ? "AcquisitionResultingFrameRate" : "ResultingFrameRate";
  b.category("AcquisitionControl",
             {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameRateAuto",
              "AcquisitionFrameRateEnable", "AcquisitionFrameRateEnabled", "AcquisitionFrameRate",
              resulting, "ExposureMode", "ExposureAuto", "ExposureTime", "TriggerSelector",
              "TriggerMode", "TriggerSource", "TriggerSoftware"});
  if (flir) {
    locked(b.enumeration("AcquisitionMode",
                         {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}}, "Continuous"));
  } else {
    locked(b.enumeration("AcquisitionMode",
                         {{"SingleFrame", 0}, {"MultiFrame", 1}, {"Continuous", 2}}, "Continuous"));
  }
  b.command("AcquisitionStart");
  b.command("AcquisitionStop");
  if (flir) b.enumeration("AcquisitionFrameRateAuto", {{"Off", 0}, {"Continuous", 1}}, "Off");
  b.boolean("AcquisitionFrameRateEnable", false);
  if (flir) {
    // The older firmware's name of the same switch; absent until a test
    // plays such a camera.
    b.boolean("AcquisitionFrameRateEnabled", false, kNotPresent).alias =
        "AcquisitionFrameRateEnable";
  }
  Node& rate = b.real("AcquisitionFrameRate", 10000.0, flir ? 1.0 : 0.1, 10000.0);
  if (flir) gated(rate, "AcquisitionFrameRateEnable", 1);
  b.real(resulting, 0.0, 0.0, 10000.0, kReadOnly);
  b.enumeration("ExposureMode", {{"Timed", 0}, {"TriggerWidth", 1}}, "Timed");
  b.enumeration("ExposureAuto", {{"Off", 0}, {"Once", 1}, {"Continuous", 2}},
                flir ? "Continuous" : "Off");
  gated(b.real("ExposureTime", 4000.0, flir ? 13.0 : 15.0, flir ? 30000000.0 : 2500000.0),
        "ExposureAuto", 0);
  if (flir) {
    b.enumeration("TriggerSelector",
                  {{"AcquisitionStart", 0}, {"FrameStart", 1}, {"FrameBurstStart", 2}},
                  "FrameStart");
    b.enumeration("TriggerSource",
                  {{"Software", 0}, {"Line0", 1}, {"Line1", 2}, {"Line2", 3}, {"Line3", 4}},
                  "Line0");
  } else {
    b.enumeration("TriggerSelector", {{"FrameBurstStart", 6}}, "FrameBurstStart");
    b.enumeration("TriggerSource",
                  {{"Line0", 0},
                   {"Line1", 1},
                   {"Line2", 2},
                   {"Line3", 3},
                   {"Counter0", 4},
                   {"Software", 7},
                   {"FrequencyConverter", 8}},
                  "Line0");
  }
  b.enumeration("TriggerMode", {{"Off", 0}, {"On", 1}}, "Off");
  b.command("TriggerSoftware");

  b.category("AnalogControl", {"GainAuto", "Gain", "BlackLevelEnable", "BlackLevel", "GammaEnable",
                               "GammaSelector", "Gamma"});
  b.enumeration("GainAuto", {{"Off", 0}, {"Once", 1}, {"Continuous", 2}},
                flir ? "Continuous" : "Off");
  gated(b.real("Gain", 0.0, 0.0, flir ? 47.0 : 20.0), "GainAuto", 0);
  if (flir) {
    b.real("BlackLevel", 0.0, 0.0, 10.0);  // percent of full scale
  } else {
    b.boolean("BlackLevelEnable", false);
    gated(b.integer("BlackLevel", 100, 0, 4095, 1), "BlackLevelEnable", 1);  // 12-bit units
  }
  b.boolean("GammaEnable", false);
  if (!flir) b.enumeration("GammaSelector", {{"User", 1}, {"sRGB", 2}}, "User");
  gated(b.real("Gamma", flir ? 1.0 : 0.7, flir ? 0.25 : 0.0, 4.0), "GammaEnable", 1);

  if (flir) {
    b.category("TransportLayerControl", {"PayloadSize"});
  } else {
    // The device clock's rate: the stand-in's MVS frame records count
    // microseconds.
    b.category("TransportLayerControl", {"PayloadSize", "GevTimestampTickFrequency"});
    b.integer("GevTimestampTickFrequency", 1000000, 1000000, 1000000, 1, kReadOnly);
  }
  b.integer("PayloadSize", 0, 0, INT64_MAX, 1, kReadOnly);
}

// The most significant byte comes first: 0x01020304 starts with 1 and ends with 4.
std::string dotted_ip(uint32_t ip) {
  return number(static_cast<int64_t>(ip >> 24)) + "." +
         number(static_cast<int64_t>((ip >> 16) & 0xFF)) + "." +
         number(static_cast<int64_t>((ip >> 8) & 0xFF)) + "." +
         number(static_cast<int64_t>(ip & 0xFF));
}

// The transport layer's view of the device: what can be read without
// opening it.
void build_tl_map(Camera& c) {
  const bool gige = c.info.transport == CAMSIM_GIGE;
  Builder b{c.tl};
  b.category("Root", {"DeviceInformation"});
  b.category(
      "DeviceInformation",
      {"DeviceID", "DeviceSerialNumber", "DeviceVendorName", "DeviceModelName", "DeviceType",
       "DeviceDisplayName", "DeviceAccessStatus", "DeviceVersion", "DeviceUserID",
       "DeviceDriverVersion", "DeviceIsUpdater", "DeviceCurrentSpeed", "GevDeviceIPAddress"});
  b.text("DeviceID", c.info.serial);
  b.text("DeviceSerialNumber", c.info.serial);
  b.text("DeviceVendorName", c.info.vendor);
  b.text("DeviceModelName", c.info.model);
  b.enumeration("DeviceType", {{"GigEVision", 0}, {"USB3Vision", 1}},
                gige ? "GigEVision" : "USB3Vision", kReadOnly);
  b.text("DeviceDisplayName", std::string(c.info.vendor) + " " + c.info.model);
  b.enumeration("DeviceAccessStatus",
                {{"Unknown", 0},
                 {"ReadWrite", 1},
                 {"ReadOnly", 2},
                 {"NoAccess", 3},
                 {"Busy", 4},
                 {"OpenReadWrite", 5},
                 {"OpenReadOnly", 6}},
                "ReadWrite", kReadOnly);
  b.text("DeviceVersion", c.info.version);
  b.text("DeviceUserID", c.info.user_name);
  b.text("DeviceDriverVersion", gige ? "gige-vision 2.0" : "usbfs 3.0");
  b.boolean("DeviceIsUpdater", false, kReadOnly);
  // Nodes that belong to the other transport are still added, but without the present flag.
  // find_node() then reports them as missing, as it does for GevDeviceIPAddress on USB.
  b.enumeration("DeviceCurrentSpeed", {{"HighSpeed", 0}, {"SuperSpeed", 1}}, "SuperSpeed",
                gige ? kReadOnly & ~CAMSIM_PRESENT : kReadOnly);
  b.text("GevDeviceIPAddress", dotted_ip(c.info.ip),
         gige ? kReadOnly : kReadOnly & ~CAMSIM_PRESENT);
}

// Uses raw(), so it also finds nodes whose present flag is off. It returns nullptr for nodes this
// family does not have, which callers must handle.
Node* dev(Camera& c, const char* name) { return c.device.raw(name); }

int64_t dev_int(Camera& c, const char* name, int64_t fallback) {
  Node* n = dev(c, name);
  return n != nullptr ? int_value(c, CAMSIM_MAP_DEVICE, *n) : fallback;
}

// Reads the float field directly, with no type check and no alias lookup, so it is meant for plain
// float nodes only.
double dev_float(Camera& c, const char* name, double fallback) {
  Node* n = dev(c, name);
  return n != nullptr ? n->fvalue : fallback;
}

bool entry_is(Camera& c, const char* name, const char* symbolic) {
  Node* n = dev(c, name);
  return n != nullptr && (n->flags & CAMSIM_PRESENT) && !n->entries.empty() &&
         n->entries[n->current].symbolic == symbolic;
}

// Steps count from the minimum, not from zero: with minimum 32 and step 8, 725 becomes 32 + 693 /
// 8 * 8 = 720. Values under the minimum become the minimum.
int64_t round_down(int64_t v, const Node& n) {
  if (v < n.imin) return n.imin;
  const int64_t inc = n.iinc > 0 ? n.iinc : 1;
  return n.imin + (v - n.imin) / inc * inc;
}

// A value above the limit drops to the highest step that fits: limit 1436 with minimum 32 and step
// 8 gives 1432. If the limit lies below the minimum, the minimum wins. A value already in range is
// left alone, even off the step grid.
void clamp_int(Node* n) {
  if (n == nullptr) return;
  const int64_t hi = int_max(*n);
  if (n->ivalue > hi) n->ivalue = round_down(hi, *n);
  if (n->ivalue < n->imin) n->ivalue = n->imin;
}

// Binning changes keep the field of view: Width 1440 at binning 1 is 720 at 2.
void rescale(Camera& c, const char* size, const char* offset, int64_t old_bin, int64_t new_bin) {
  if (old_bin <= 0 || new_bin <= 0 || old_bin == new_bin) return;
  for (const char* name : {size, offset}) {
    Node* n = dev(c, name);
    // Multiplying first leaves a single truncation before the step rounding: OffsetX 100 going
    // from binning 2 to 3 gives 200 / 3 = 66, then 64 at step 4. The upper limit is not applied
    // here; the refresh() that follows does that.
    if (n != nullptr) n->ivalue = round_down(n->ivalue * old_bin / new_bin, *n);
  }
}

// Expects the new value to be stored already and the previous one in `old`. Names other than the
// two binning nodes need no follow-up here.
void changed(Camera& c, const std::string& name, int64_t old) {
  if (name == "BinningHorizontal") {
    rescale(c, "Width", "OffsetX", old, dev_int(c, "BinningHorizontal", 1));
  } else if (name == "BinningVertical") {
    rescale(c, "Height", "OffsetY", old, dev_int(c, "BinningVertical", 1));
  }
}

// A camera without the automatic switch, or with it not present, counts as having it off, so the
// enable flag alone decides.
bool custom_rate_enabled(Camera& c) {
  Node* enable = dev(c, "AcquisitionFrameRateEnable");
  if (enable == nullptr || !enable->bvalue) return false;
  Node* automatic = dev(c, "AcquisitionFrameRateAuto");
  return automatic == nullptr || !(automatic->flags & CAMSIM_PRESENT) ||
         automatic->entries[automatic->current].symbolic != "Continuous";
}

// What the sensor, the link and the exposure allow now.
double achievable_rate(Camera& c) {
  const double readout = c.family == Family::Flir ? 226.0 : 249.1;      // fps at full height
  const double link = c.info.transport == CAMSIM_GIGE ? 118e6 : 380e6;  // bytes per second
  // Height counts binned rows, so it is multiplied back to sensor rows: 540 rows at binning 2 read
  // out as slowly as 1080 at binning 1. The lower bound of 1 keeps the division below defined.
  const double rows =
      std::max<int64_t>(1, dev_int(c, "Height", 1) * dev_int(c, "BinningVertical", 1));
  const double payload = std::max<int64_t>(1, dev_int(c, "PayloadSize", 1));
  const double exposure = dev_float(c, "ExposureTime", 0.0);
  double rate = std::min(readout * dev_int(c, "SensorHeight", 1) / rows, link / payload);
  if (exposure > 0) rate = std::min(rate, 1e6 / exposure);
  rate = std::min(rate, 5000.0);
  // Rounds down to two decimals, so the reported rate does not exceed the computed limit.
  return std::floor(rate * 100.0) / 100.0;
}

}  // namespace

Node* NodeMap::raw(const std::string& name) {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &nodes[it->second];
}

const Node* NodeMap::raw(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &nodes[it->second];
}

void build_maps(Camera& c) {
  build_device_map(c);
  build_tl_map(c);
}

NodeMap& map_of(Camera& c, camsim_map map) { return map == CAMSIM_MAP_TL_DEVICE ? c.tl : c.device; }

// A node without the present flag looks the same to the caller as an unknown name, in contrast to
// raw(), which ignores flags.
Node* find_node(Camera& c, camsim_map map, const char* name) {
  if (name == nullptr) return nullptr;
  Node* n = map_of(c, map).raw(name);
  return n != nullptr && (n->flags & CAMSIM_PRESENT) ? n : nullptr;
}

// Follows one alias step only and falls back to the node itself when the target is missing. Only
// the value is redirected; access is still judged by the flags, lock and gate of the aliasing
// node.
Node& storage(Camera& c, camsim_map map, Node& n) {
  if (n.alias.empty()) return n;
  Node* target = map_of(c, map).raw(n.alias);
  return target != nullptr ? *target : n;
}

// Gives booleans and enumerations an integer form, which gate comparisons and dev_int() rely on.
// Other types, floats included, read as 0.
int64_t int_value(Camera& c, camsim_map map, Node& node) {
  const Node& n = storage(c, map, node);
  switch (n.type) {
    case CAMSIM_NODE_INTEGER:
      return n.ivalue;
    case CAMSIM_NODE_BOOLEAN:
      return n.bvalue ? 1 : 0;
    case CAMSIM_NODE_ENUMERATION:
      return n.entries.empty() ? 0 : n.entries[n.current].value;
    default:
      return 0;
  }
}

// `imax` is the fixed ceiling from the builder; `imax_limit` is the moving one that refresh() sets
// from the other settings.
int64_t int_max(const Node& n) { return std::min(n.imax, n.imax_limit); }
double float_max(const Node& n) { return std::min(n.fmax, n.fmax_limit); }

int entry_index(const Node& n, const std::string& symbolic) {
  for (size_t i = 0; i < n.entries.size(); ++i) {
    if (n.entries[i].symbolic == symbolic) return static_cast<int>(i);
  }
  return -1;
}

// Flags are only ever taken away: not present yields 0, not available yields just the present bit,
// and the streaming lock and the gate each remove write access while reads stay possible.
unsigned effective_access(Camera& c, camsim_map map, Node& n) {
  unsigned f = n.flags;
  if (!(f & CAMSIM_PRESENT)) return 0;
  if (!(f & CAMSIM_AVAILABLE)) return CAMSIM_PRESENT;
  if (n.locked_while_streaming && c.acq.running) f &= ~CAMSIM_WRITABLE;
  if (!n.gate.empty()) {
    Node* g = map_of(c, map).raw(n.gate);
    // A gate name that is not in the map restricts nothing.
    if (g != nullptr && int_value(c, map, *g) != n.gate_value) f &= ~CAMSIM_WRITABLE;
  }
  return f;
}

namespace {

// The order of tests fixes which status a caller sees when several apply: an unplugged camera
// reports DeviceLost even for a wrong type, and a wrong type is reported before missing access.
Status check(Camera& c, camsim_map map, Node& n, camsim_node_type type, unsigned need) {
  if (!c.plugged) return Status::DeviceLost;
  if (n.type != type) return Status::WrongType;
  const unsigned a = effective_access(c, map, n);
  if (!(a & CAMSIM_AVAILABLE)) return Status::NotAvailable;
  if (!(a & need)) return Status::AccessDenied;
  return Status::Ok;
}

}  // namespace

Status check_read(Camera& c, camsim_map map, Node& n, camsim_node_type type) {
  return check(c, map, n, type, CAMSIM_READABLE);
}

Status check_write(Camera& c, camsim_map map, Node& n, camsim_node_type type) {
  return check(c, map, n, type, CAMSIM_WRITABLE);
}

Status set_int(Camera& c, camsim_map map, Node& n, int64_t v) {
  Status s = check_write(c, map, n, CAMSIM_NODE_INTEGER);
  if (s != Status::Ok) return s;
  const int64_t inc = n.iinc > 0 ? n.iinc : 1;
  // Off-step values are refused, not rounded: for Width, 100 fails because (100 - 32) % 8 is 4,
  // while 104 passes.
  if (v < n.imin || v > int_max(n) || (v - n.imin) % inc != 0) return Status::OutOfRange;
  const int64_t old = n.ivalue;
  n.ivalue = v;
  // Must run before refresh(). Going from binning 1 to 2, refresh() would first clamp Width 1440
  // to 720, and the rescaling would then halve it again to 360.
  changed(c, n.name, old);
  refresh(c);
  return Status::Ok;
}

Status set_float(Camera& c, camsim_map map, Node& n, double v, bool single) {
  Status s = check_write(c, map, n, CAMSIM_NODE_FLOAT);
  if (s != Status::Ok) return s;
  const double lo = n.fmin, hi = float_max(n);
  // Every ordered comparison with NaN is false, so it would pass the range test below.
  if (std::isnan(v)) return Status::OutOfRange;
  // A limit read as a 32-bit float may round to just outside the double range. Comparing in float
  // precision lets a caller write that limit back, and the clamp below brings the stored value
  // inside the exact bounds.
  const bool outside = single ? (static_cast<float>(v) < static_cast<float>(lo) ||
                                 static_cast<float>(v) > static_cast<float>(hi))
                              : (v < lo || v > hi);
  if (outside) return Status::OutOfRange;
  n.fvalue = std::min(std::max(v, lo), hi);
  refresh(c);
  return Status::Ok;
}

Status set_bool(Camera& c, camsim_map map, Node& n, bool v) {
  Status s = check_write(c, map, n, CAMSIM_NODE_BOOLEAN);
  if (s != Status::Ok) return s;
  // Access was checked on the node addressed, but the value goes to the alias target if there is
  // one.
  storage(c, map, n).bvalue = v;
  refresh(c);
  return Status::Ok;
}

Status set_enum_value(Camera& c, camsim_map map, Node& n, int64_t v) {
  Status s = check_write(c, map, n, CAMSIM_NODE_ENUMERATION);
  if (s != Status::Ok) return s;
  for (size_t i = 0; i < n.entries.size(); ++i) {
    // The first entry with this value decides. An unavailable entry gives NotAvailable and an
    // unmatched value OutOfRange, both with the current entry unchanged.
    if (n.entries[i].value != v) continue;
    if (!n.entries[i].available) return Status::NotAvailable;
    const int64_t old = n.entries[n.current].value;
    n.current = i;
    changed(c, n.name, old);
    refresh(c);
    return Status::Ok;
  }
  return Status::OutOfRange;
}

Status execute(Bench& b, Camera& c, camsim_map map, Node& n) {
  Status s = check_write(c, map, n, CAMSIM_NODE_COMMAND);
  if (s != Status::Ok) return s;
  if (n.name == "AcquisitionStart") {
    s = begin_acquisition(b, c);
  } else if (n.name == "AcquisitionStop") {
    s = end_acquisition(b, c);
  } else if (n.name == "TriggerSoftware") {
    // Outside triggered acquisition from "Software" the trigger has no effect.
    if (c.acq.running && entry_is(c, "TriggerMode", "On") &&
        entry_is(c, "TriggerSource", "Software") && c.acq.triggers.size() < 16) {
      // At most 16 triggers wait at a time; further ones are dropped, yet the command still
      // returns Ok and counts as executed.
      c.acq.triggers.push_back(now_us(b));
      b.cv.notify_all();
    }
  }
  if (s == Status::Ok) ++n.executed;
  return s;
}

Status to_string(Camera& c, camsim_map map, Node& node, std::string* out) {
  // Passing the node's own type makes the type test always succeed, so only plug state and read
  // access matter here. On failure `out` is left untouched.
  Status s = check_read(c, map, node, node.type);
  if (s != Status::Ok) return s;
  const Node& n = storage(c, map, node);
  switch (n.type) {
    case CAMSIM_NODE_INTEGER:
      *out = number(n.ivalue);
      return Status::Ok;
    case CAMSIM_NODE_FLOAT:
      *out = number(n.fvalue);
      return Status::Ok;
    case CAMSIM_NODE_BOOLEAN:
      *out = n.bvalue ? "true" : "false";
      return Status::Ok;
    case CAMSIM_NODE_ENUMERATION:
      *out = n.entries.empty() ? "" : n.entries[n.current].symbolic;
      return Status::Ok;
    case CAMSIM_NODE_STRING:
      *out = n.svalue;
      return Status::Ok;
    default:
      return Status::WrongType;
  }
}

// Skips range, step and access checks, but still rescales and refreshes, so a forced Width above
// the limit is clamped again. Enumerations are not changed here; they go through force_entry().
void force_int(Camera& c, Node& n, int64_t v) {
  const int64_t old = int_value(c, CAMSIM_MAP_DEVICE, n);
  Node& s = storage(c, CAMSIM_MAP_DEVICE, n);
  if (s.type == CAMSIM_NODE_INTEGER) s.ivalue = v;
  if (s.type == CAMSIM_NODE_BOOLEAN) s.bvalue = v != 0;
  changed(c, n.name, old);
  refresh(c);
}

// Takes a position in the entry list, not an entry value, and ignores whether the entry is
// available. A position past the end changes nothing.
void force_entry(Camera& c, Node& n, size_t entry) {
  if (entry >= n.entries.size()) return;
  const int64_t old = n.entries[n.current].value;
  n.current = entry;
  changed(c, n.name, old);
  refresh(c);
}

void force_float(Camera& c, Node& n, double v) {
  n.fvalue = v;
  refresh(c);
}

// Works in dependency order: sensor size, binned maxima, image size, offsets, payload, then frame
// rates. Each step reads results of the ones before it, so moving one would use stale values.
void refresh(Camera& c) {
  Node* width = dev(c, "Width");
  Node* height = dev(c, "Height");
  Node* offset_x = dev(c, "OffsetX");
  Node* offset_y = dev(c, "OffsetY");
  Node* width_max = dev(c, "WidthMax");
  Node* height_max = dev(c, "HeightMax");
  if (width == nullptr || height == nullptr || width_max == nullptr || height_max == nullptr)
    return;
  // A sensor set through the control interface stays drawable.
  for (const char* sensor : {"SensorWidth", "SensorHeight"}) {
    if (Node* n = dev(c, sensor))
      n->ivalue = std::min<int64_t>(std::max<int64_t>(n->ivalue, 1), 16384);
  }
  // Forced values can be 0, so binning is raised to at least 1 before it is used as a divisor.
  const int64_t bin_h = std::max<int64_t>(1, dev_int(c, "BinningHorizontal", 1));
  const int64_t bin_v = std::max<int64_t>(1, dev_int(c, "BinningVertical", 1));
  const int64_t winc = std::max<int64_t>(1, width->iinc);
  const int64_t hinc = std::max<int64_t>(1, height->iinc);
  // The maximum is cut to a multiple of the step: a sensor 1000 wide at binning 3 gives 333, then
  // 328 at step 8.
  width_max->ivalue = dev_int(c, "SensorWidth", 0) / bin_h / winc * winc;
  height_max->ivalue = dev_int(c, "SensorHeight", 0) / bin_v / hinc * hinc;

  // Size first, then the offsets into what is left.
  width->imax_limit = width_max->ivalue;
  height->imax_limit = height_max->ivalue;
  clamp_int(width);
  clamp_int(height);
  if (offset_x != nullptr) {
    // Size wins over offset: with Width 1000 of 1440, an OffsetX of 600 is pulled back to 440.
    // Only then is Width's own limit reduced to what the offset leaves, so widening the image
    // again requires lowering the offset first.
    offset_x->imax_limit = width_max->ivalue - width->ivalue;
    clamp_int(offset_x);
    width->imax_limit = width_max->ivalue - offset_x->ivalue;
  }
  if (offset_y != nullptr) {
    offset_y->imax_limit = height_max->ivalue - height->ivalue;
    clamp_int(offset_y);
    height->imax_limit = height_max->ivalue - offset_y->ivalue;
  }

  if (Node* payload = dev(c, "PayloadSize")) {
    payload->ivalue = width->ivalue * height->ivalue *
                      static_cast<int64_t>(bytes_per_pixel(
                          static_cast<uint32_t>(dev_int(c, "PixelFormat", pfnc::Mono8))));
  }

  const double achievable = achievable_rate(c);
  Node* rate = dev(c, "AcquisitionFrameRate");
  if (rate != nullptr) {
    // The limit never falls under the node's minimum, which would leave no valid value. A rate
    // lowered here stays lowered when the limit rises later.
    rate->fmax_limit = std::max(achievable, rate->fmin);
    rate->fvalue = std::min(std::max(rate->fvalue, rate->fmin), float_max(*rate));
  }
  Node* resulting =
      dev(c, c.family == Family::Flir ? "AcquisitionResultingFrameRate" : "ResultingFrameRate");
  if (resulting != nullptr) {
    // The set rate can exceed the achievable one when its minimum is the larger of the two, hence
    // the second min.
    resulting->fvalue =
        rate != nullptr && custom_rate_enabled(c) ? std::min(rate->fvalue, achievable) : achievable;
  }

  if (Node* access = c.tl.raw("DeviceAccessStatus")) {
    const bool open = c.initialised || c.opened_by != nullptr;
    access->current = static_cast<size_t>(
        std::max(0, entry_index(*access, open ? "OpenReadWrite" : "ReadWrite")));
  }
}

}  // namespace camsim
