// The MVS-shaped front end of the simulated cameras.
#include <algorithm>
#include <cstring>

#include "MvCameraControl.h"
#include "camsim_model.h"

using namespace camsim;

namespace {

// Answers the exported MV_CC_ calls by working on the simulated cameras of the shared model. A
// call builds a Call, which brings the bench, the log entry and the lock, and its work ends in a
// Status that code_of turns into an SDK code. Handle calls pass through run_device, and feature
// calls add the checks of run_feature on top. A client enumerates, creates a handle, opens it and
// then reads features or grabs frames. Two pieces of state tie the calls together: the handle's
// `opened` flag and the camera's `opened_by`, which names the one handle that has it open.
constexpr camsim_sdk kSdk = CAMSIM_MVS;

// The real SDK's status for each failure the model simulates.
int code_of(Status s) {
  // There is no default label, so a compiler that warns about unhandled enum values can point at a
  // Status added to the model but not mapped here. At run time such a value falls through to the
  // return below the switch.
  switch (s) {
    case Status::Ok:
      return MV_OK;
    case Status::InvalidHandle:
      return static_cast<int>(MV_E_HANDLE);
    case Status::InvalidArgument:
      return static_cast<int>(MV_E_PARAMETER);
    // A missing feature and a feature of another type share one code, so a client can't tell them
    // apart; only the Status inside the model differs.
    case Status::NotFound:
    case Status::WrongType:
      return static_cast<int>(MV_E_SUPPORT);
    case Status::NotAvailable:
    case Status::AccessDenied:
      return static_cast<int>(MV_E_GC_ACCESS);
    // The similar names cross over here: MV_E_ACCESS_DENIED is for a camera that another handle
    // has open, while Status::AccessDenied, about a feature, becomes MV_E_GC_ACCESS above.
    case Status::InUse:
      return static_cast<int>(MV_E_ACCESS_DENIED);
    case Status::OutOfRange:
      return static_cast<int>(MV_E_GC_RANGE);
    // Calls made in the wrong order. MV_CC_OpenDevice also uses AlreadyStreaming for a handle that
    // is already open, so that case ends up here too.
    case Status::NotInitialized:
    case Status::NotStreaming:
    case Status::AlreadyStreaming:
      return static_cast<int>(MV_E_CALLORDER);
    case Status::Timeout:
      return static_cast<int>(MV_E_NODATA);
    case Status::BufferTooSmall:
      return static_cast<int>(MV_E_BUFOVER);
    case Status::DeviceLost:
      return static_cast<int>(MV_E_UNKNOW);
  }
  return static_cast<int>(MV_E_UNKNOW);
}

// Ends a call with a model Status. Forced failures bypass it and go straight to call.done, because
// they already are SDK codes.
int finish(Call& call, Status s) { return call.done(code_of(s)); }

// The SDK's text fields are unsigned char arrays, hence the cast. `len` is the full size of the
// field, and no result is passed on, so a text that doesn't fit raises no error.
void put_text(const char* s, unsigned char* dst, size_t len) {
  copy_text(s, reinterpret_cast<char*>(dst), len);
}

// The SDK's record of a camera, kept in the camera so its address stays valid.
MV_CC_DEVICE_INFO* device_record(Camera& c, unsigned index) {
  c.sdk_record.assign(sizeof(MV_CC_DEVICE_INFO), 0);
  auto* r = reinterpret_cast<MV_CC_DEVICE_INFO*>(c.sdk_record.data());
  const camsim_device_info& d = c.info;
  r->nMajorVer = 1;
  r->nMinorVer = 0;
  if (d.transport == CAMSIM_GIGE) {
    r->nTLayerType = MV_GIGE_DEVICE;
    r->nMacAddrHigh = static_cast<unsigned>((d.mac >> 32) & 0xFFFF);
    r->nMacAddrLow = static_cast<unsigned>(d.mac & 0xFFFFFFFFu);
    MV_GIGE_DEVICE_INFO& g = r->SpecialInfo.stGigEInfo;
    g.nIpCfgOption = 0x7;  // persistent, DHCP, link-local
    g.nIpCfgCurrent = 0x1;
    g.nCurrentIp = d.ip;
    g.ks_pad_subnet_gateway[0] = d.subnet;
    g.ks_pad_subnet_gateway[1] = d.gateway;
    put_text(d.vendor, g.chManufacturerName, sizeof g.chManufacturerName);
    put_text(d.model, g.chModelName, sizeof g.chModelName);
    put_text(d.version, g.chDeviceVersion, sizeof g.chDeviceVersion);
    put_text("GigE Vision area scan camera", g.ks_pad_manufacturer_info,
             sizeof g.ks_pad_manufacturer_info);
    put_text(d.serial, g.chSerialNumber, sizeof g.chSerialNumber);
    put_text(d.user_name, g.chUserDefinedName, sizeof g.chUserDefinedName);
    g.nNetExport = (d.ip & d.subnet) | 0x2;
  } else {
    r->nTLayerType = MV_USB_DEVICE;
    MV_USB3_DEVICE_INFO& u = r->SpecialInfo.stUsb3VInfo;
    const unsigned char endpoints[4] = {0x81, 0x01, 0x82, 0x83};  // control in/out, stream, event
    std::memcpy(u.ks_pad_endpoints, endpoints, sizeof endpoints);
    u.idVendor = d.usb_vendor_id;
    u.idProduct = d.usb_product_id;
    u.nDeviceNumber = index;
    put_text((std::string("U3V-") + d.serial).c_str(), u.chDeviceGUID, sizeof u.chDeviceGUID);
    put_text(d.vendor, u.chVendorName, sizeof u.chVendorName);
    put_text(d.model, u.chModelName, sizeof u.chModelName);
    put_text("MV-CA", u.chFamilyName, sizeof u.chFamilyName);
    put_text(d.version, u.chDeviceVersion, sizeof u.chDeviceVersion);
    put_text(d.vendor, u.chManufacturerName, sizeof u.chManufacturerName);
    put_text(d.serial, u.chSerialNumber, sizeof u.chSerialNumber);
    put_text(d.user_name, u.chUserDefinedName, sizeof u.chUserDefinedName);
    u.nbcdUSB = 0x0300;
  }
  return r;
}

// The serial number a record names, read within its bounds.
std::string record_serial(const MV_CC_DEVICE_INFO& r) {
  // Whatever is not GigE is read as USB here, so the caller has to reject other transport values
  // first, as MV_CC_CreateHandle does.
  const unsigned char* s = r.nTLayerType == MV_GIGE_DEVICE
                               ? r.SpecialInfo.stGigEInfo.chSerialNumber
                               : r.SpecialInfo.stUsb3VInfo.chSerialNumber;
  const size_t cap = r.nTLayerType == MV_GIGE_DEVICE
                         ? sizeof r.SpecialInfo.stGigEInfo.chSerialNumber
                         : sizeof r.SpecialInfo.stUsb3VInfo.chSerialNumber;
  // The record comes from the client and may lack a terminating zero. memchr stops at the end of
  // the field, where strlen would run on; without a zero, all `cap` characters are taken.
  const void* end = std::memchr(s, '\0', cap);
  const size_t n = end != nullptr ? static_cast<const unsigned char*>(end) - s : cap;
  return std::string(reinterpret_cast<const char*>(s), n);
}

// A call on a device handle: names the feature in the log, lets a forced
// failure strike, then runs `body`.
template <typename Body>
int run_device(const char* name, void* handle, const char* key, Body body) {
  Call call(kSdk, name);
  if (key != nullptr) call.key(key);
  int forced = 0;
  // Asked before the handle is looked up, so a forced code is returned even for a bad handle, and
  // `body` has not run or changed anything.
  if (call.forced(&forced)) return call.done(forced);
  Handle* h = find_handle(call.bench, handle, HandleKind::Device);
  if (h == nullptr) return finish(call, Status::InvalidHandle);
  // `body` runs with the lock of `call` held and must return a Status. If it removes the handle or
  // lets the lock go, it must not touch `h` afterwards.
  return finish(call, body(call, *h));
}

// A feature call: the device must be open and the feature present.
template <typename Body>
int run_feature(const char* name, void* handle, const char* key, Body body) {
  return run_device(name, handle, key, [&](Call& call, Handle& h) {
    // The order decides which error wins: a closed handle is reported before a lost camera, and
    // both before a null or unknown key. The null test has to come before find_node, since
    // run_device lets a null key through.
    if (!h.opened) return Status::NotInitialized;
    if (!h.camera->plugged) return Status::DeviceLost;
    if (key == nullptr) return Status::InvalidArgument;
    Node* n = find_node(*h.camera, CAMSIM_MAP_DEVICE, key);
    if (n == nullptr) return Status::NotFound;
    return body(call, *h.camera, *n);
  });
}

// Clamps a 64-bit value to what the 32-bit structure can hold: -5 becomes 0 and 5000000000 becomes
// 4294967295. A plain cast would wrap the latter to 705032704.
unsigned saturate32(int64_t v) {
  return static_cast<unsigned>(std::min<int64_t>(std::max<int64_t>(v, 0), UINT32_MAX));
}

// Shared by closing and destroying. It doesn't ask whether the camera is plugged, so a lost camera
// can still be closed, and the status of ending the acquisition is dropped. refresh comes last so
// that it sees the closed state.
void close_device(Call& call, Handle& h) {
  if (h.camera->acq.running) end_acquisition(call.bench, *h.camera);
  h.opened = false;
  if (h.camera->opened_by == &h) h.camera->opened_by = nullptr;
  refresh(*h.camera);
}

}  // namespace

extern "C" {

// `nTLayerType` is a bit mask, so one call can ask for GigE and USB cameras together. The count
// and the records are written in bench order.
int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList) {
  Call call(kSdk, "MV_CC_EnumDevices");
  call.value(number(static_cast<int64_t>(nTLayerType)));
  int forced = 0;
  if (call.forced(&forced)) return call.done(forced);
  if (pstDevList == nullptr) return finish(call, Status::InvalidArgument);
  // Clears the list before filling it, so the pointers past nDeviceNum are null.
  std::memset(pstDevList, 0, sizeof *pstDevList);
  unsigned n = 0;
  for (auto& c : call.bench.cameras) {
    const unsigned bit = c->info.transport == CAMSIM_GIGE ? MV_GIGE_DEVICE : MV_USB_DEVICE;
    // Cameras beyond MV_MAX_DEVICE_NUM are left out without an error, which keeps `n` inside the
    // pDeviceInfo array.
    if (!(nTLayerType & bit) || n >= MV_MAX_DEVICE_NUM) continue;
    // The list borrows the record from the camera, so the client must not free it.
    pstDevList->pDeviceInfo[n] = device_record(*c, n);
    ++n;
  }
  pstDevList->nDeviceNum = n;
  call.detail(number(static_cast<int64_t>(n)) + " devices");
  return finish(call, Status::Ok);
}

int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo) {
  Call call(kSdk, "MV_CC_CreateHandle");
  int forced = 0;
  if (call.forced(&forced)) return call.done(forced);
  if (handle == nullptr || pstDevInfo == nullptr) return finish(call, Status::InvalidArgument);
  // For a value that is neither transport this gives USB3 for a moment; the check below rejects it
  // before it is used.
  const camsim_transport transport =
      pstDevInfo->nTLayerType == MV_GIGE_DEVICE ? CAMSIM_GIGE : CAMSIM_USB3;
  if (pstDevInfo->nTLayerType != MV_GIGE_DEVICE && pstDevInfo->nTLayerType != MV_USB_DEVICE) {
    return finish(call, Status::InvalidArgument);
  }
  // Matching goes by transport and serial, not by the record's address, so a client may pass its
  // own copy of a record.
  const std::string serial = record_serial(*pstDevInfo);
  call.key(serial);
  for (auto& c : call.bench.cameras) {
    if (c->info.transport != transport || serial != c->info.serial) continue;
    // Creating a handle does not open the camera, and several handles may refer to the same one.
    // MV_CC_OpenDevice settles which of them gets it.
    auto h = std::make_unique<Handle>();
    h->kind = HandleKind::Device;
    h->camera = c;
    *handle = add_handle(call.bench, std::move(h));
    return finish(call, Status::Ok);
  }
  return finish(call, Status::DeviceLost);
}

int MV_CC_DestroyHandle(void* handle) {
  return run_device("MV_CC_DestroyHandle", handle, nullptr, [&](Call& call, Handle& h) {
    // Closing must come before removal: `opened_by` would otherwise still point at the removed
    // handle, and later opens would be refused with InUse.
    if (h.opened) close_device(call, h);
    remove_handle(call.bench, handle);
    return Status::Ok;
  });
}

int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey) {
  return run_device("MV_CC_OpenDevice", handle, nullptr, [&](Call& call, Handle& h) {
    call.key(h.camera->info.serial);
    call.value(number(static_cast<int64_t>(nAccessMode)));
    // The mode is checked and logged but changes nothing else: whichever mode is given, a second
    // handle is refused while the first has the camera open.
    if (nAccessMode < MV_ACCESS_Exclusive || nAccessMode > MV_ACCESS_Monitor) {
      return Status::InvalidArgument;
    }
    // The same handle opened twice is a call-order error, while a camera held by another handle
    // gives InUse further down.
    if (h.opened) return Status::AlreadyStreaming;
    if (!h.camera->plugged) return Status::DeviceLost;
    if (h.camera->opened_by != nullptr) return Status::InUse;
    h.opened = true;
    h.camera->opened_by = &h;
    refresh(*h.camera);
    (void)nSwitchoverKey;
    return Status::Ok;
  });
}

int MV_CC_CloseDevice(void* handle) {
  return run_device("MV_CC_CloseDevice", handle, nullptr, [&](Call& call, Handle& h) {
    // Unlike MV_CC_DestroyHandle, which skips the closing step for a closed handle, this reports
    // closing twice as an error.
    if (!h.opened) return Status::NotInitialized;
    close_device(call, h);
    return Status::Ok;
  });
}

int MV_CC_StartGrabbing(void* handle) {
  return run_device("MV_CC_StartGrabbing", handle, nullptr, [&](Call& call, Handle& h) {
    if (!h.opened) return Status::NotInitialized;
    return begin_acquisition(call.bench, *h.camera);
  });
}

int MV_CC_StopGrabbing(void* handle) {
  return run_device("MV_CC_StopGrabbing", handle, nullptr, [&](Call& call, Handle& h) {
    if (!h.opened) return Status::NotInitialized;
    // On a lost camera this returns before ending the acquisition. Closing or destroying the
    // handle still ends it, as close_device makes no such check.
    if (!h.camera->plugged) return Status::DeviceLost;
    return end_acquisition(call.bench, *h.camera);
  });
}

int MV_CC_GetOneFrameTimeout(void* handle, unsigned char* pData, unsigned int nDataSize,
                             MV_FRAME_OUT_INFO_EX* pFrameInfo, unsigned int nMsec) {
  // Waits for a frame, describes it in a local record and draws it into the client's buffer. An
  // incomplete frame still counts as success; it shows in the log and in nLostPacket.
  return run_device("MV_CC_GetOneFrameTimeout", handle, nullptr, [&](Call& call, Handle& h) {
    call.value(number(static_cast<int64_t>(nMsec)));
    if (pData == nullptr || pFrameInfo == nullptr) return Status::InvalidArgument;
    if (!h.opened) return Status::NotInitialized;
    std::shared_ptr<Camera> camera = h.camera;  // `h` may go while the call waits
    FrameSpec frame;
    // Widening before the multiplication matters: 5000000 ms is 5000000000 us, which no longer
    // fits in 32 bits. The buffer argument is 0, and `held` is not raised, because the pixels are
    // copied out and no image stays with the client.
    Status s = next_frame(call, camera, static_cast<int64_t>(nMsec) * 1000, 0, &frame);
    if (s != Status::Ok) return s;
    call.detail((frame.incomplete ? "incomplete frame " : "frame ") + number(frame.id));
    // render is not told the size of the buffer, so this test is what keeps it within `pData`.
    if (frame.size > nDataSize) return Status::BufferTooSmall;  // the frame is lost
    // Built in a local and copied out only after drawing, so pFrameInfo is left untouched when the
    // call fails.
    MV_FRAME_OUT_INFO_EX info;
    std::memset(&info, 0, sizeof info);
    // The 16-bit fields stop at 65535 instead of wrapping. A width of 70000 reads 65535 here and
    // in full in nExtendWidth.
    info.nWidth = static_cast<unsigned short>(std::min<uint32_t>(frame.width, 0xFFFF));
    info.nHeight = static_cast<unsigned short>(std::min<uint32_t>(frame.height, 0xFFFF));
    info.enPixelType = static_cast<MvGvspPixelType>(frame.pixel_format);
    info.nFrameNum = static_cast<unsigned>(frame.id);
    // Splits the 64-bit microsecond time in two: 5000000000 gives 1 here and 705032704 in the low
    // part. The host time below is the same moment in milliseconds, 5000000.
    info.nDevTimeStampHigh = static_cast<unsigned>(static_cast<uint64_t>(frame.timestamp_us) >> 32);
    info.nDevTimeStampLow = static_cast<unsigned>(frame.timestamp_us & 0xFFFFFFFF);
    info.nHostTimeStamp = frame.timestamp_us / 1000;
    // Exposure and gain are the nodes' values at this moment, not something stored with the frame.
    // They must be read while the lock is held; a missing node leaves zero.
    if (Node* n = find_node(*camera, CAMSIM_MAP_DEVICE, "ExposureTime")) {
      info.fExposureTime = static_cast<float>(n->fvalue);
    }
    if (Node* n = find_node(*camera, CAMSIM_MAP_DEVICE, "Gain")) {
      info.fGain = static_cast<float>(n->fvalue);
    }
    info.nFrameLen = static_cast<unsigned>(frame.size);
    // A fixed non-zero count that marks the frame as incomplete, not a measured loss.
    info.nLostPacket = frame.incomplete ? 12 : 0;
    info.nExtendWidth = frame.width;
    info.nExtendHeight = frame.height;
    // Drawing needs no lock; other threads may trigger or stop meanwhile.
    call.lock.unlock();
    render(frame, pData);
    // The lock is taken back before the call is finished and logged. `frame` and `info` are
    // locals, so other threads could not change them meanwhile.
    call.lock.lock();
    *pFrameInfo = info;
    return Status::Ok;
  });
}

int MV_CC_GetIntValue(void* handle, const char* strKey, MVCC_INTVALUE* pIntValue) {
  return run_feature("MV_CC_GetIntValue", handle, strKey, [&](Call&, Camera& c, Node& n) {
    if (pIntValue == nullptr) return Status::InvalidArgument;
    Status s = check_read(c, CAMSIM_MAP_DEVICE, n, CAMSIM_NODE_INTEGER);
    if (s != Status::Ok) return s;
    std::memset(pIntValue, 0, sizeof *pIntValue);
    // Values outside 32 bits are clamped, so a client that needs the full range has to use
    // MV_CC_GetIntValueEx.
    pIntValue->nCurValue = saturate32(n.ivalue);
    pIntValue->nMax = saturate32(int_max(n));
    pIntValue->nMin = saturate32(n.imin);
    pIntValue->nInc = saturate32(n.iinc);
    return Status::Ok;
  });
}

int MV_CC_GetIntValueEx(void* handle, const char* strKey, MVCC_INTVALUE_EX* pIntValue) {
  return run_feature("MV_CC_GetIntValueEx", handle, strKey, [&](Call&, Camera& c, Node& n) {
    if (pIntValue == nullptr) return Status::InvalidArgument;
    Status s = check_read(c, CAMSIM_MAP_DEVICE, n, CAMSIM_NODE_INTEGER);
    if (s != Status::Ok) return s;
    std::memset(pIntValue, 0, sizeof *pIntValue);
    pIntValue->nCurValue = n.ivalue;
    pIntValue->nMax = int_max(n);
    pIntValue->nMin = n.imin;
    pIntValue->nInc = n.iinc;
    return Status::Ok;
  });
}

int MV_CC_SetIntValue(void* handle, const char* strKey, unsigned int nValue) {
  return run_feature("MV_CC_SetIntValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    call.value(number(static_cast<int64_t>(nValue)));
    // The argument is unsigned, so a negative value can't be set through this call.
    return set_int(c, CAMSIM_MAP_DEVICE, n, static_cast<int64_t>(nValue));
  });
}

int MV_CC_GetFloatValue(void* handle, const char* strKey, MVCC_FLOATVALUE* pFloatValue) {
  return run_feature("MV_CC_GetFloatValue", handle, strKey, [&](Call&, Camera& c, Node& n) {
    if (pFloatValue == nullptr) return Status::InvalidArgument;
    Status s = check_read(c, CAMSIM_MAP_DEVICE, n, CAMSIM_NODE_FLOAT);
    if (s != Status::Ok) return s;
    std::memset(pFloatValue, 0, sizeof *pFloatValue);
    // The model keeps doubles; narrowing to float can round the value and both bounds.
    pFloatValue->fCurValue = static_cast<float>(n.fvalue);
    pFloatValue->fMax = static_cast<float>(float_max(n));
    pFloatValue->fMin = static_cast<float>(n.fmin);
    return Status::Ok;
  });
}

int MV_CC_SetFloatValue(void* handle, const char* strKey, float fValue) {
  return run_feature("MV_CC_SetFloatValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    call.value(number(static_cast<double>(fValue)));
    // The last argument is true here and false in spinFloatSetValue, so the two front ends ask
    // set_float for different treatment.
    return set_float(c, CAMSIM_MAP_DEVICE, n, fValue, true);
  });
}

int MV_CC_GetEnumValue(void* handle, const char* strKey, MVCC_ENUMVALUE* pEnumValue) {
  return run_feature("MV_CC_GetEnumValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    if (pEnumValue == nullptr) return Status::InvalidArgument;
    Status s = check_read(c, CAMSIM_MAP_DEVICE, n, CAMSIM_NODE_ENUMERATION);
    if (s != Status::Ok) return s;
    std::memset(pEnumValue, 0, sizeof *pEnumValue);
    // `current` is a position in `entries`, not the value the client sees.
    pEnumValue->nCurValue = static_cast<unsigned>(n.entries[n.current].value);
    for (const Entry& e : n.entries) {
      // Unavailable entries are skipped and the list stops at the array's size. nSupportedNum
      // starts at zero from the memset and doubles as the write index.
      if (!e.available || pEnumValue->nSupportedNum >= MV_MAX_XML_SYMBOLIC_NUM) continue;
      pEnumValue->nSupportValue[pEnumValue->nSupportedNum++] = static_cast<unsigned>(e.value);
    }
    call.detail(n.entries[n.current].symbolic);
    return Status::Ok;
  });
}

int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue) {
  return run_feature("MV_CC_SetEnumValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    call.value(number(static_cast<int64_t>(nValue)));
    // This loop only finds the name for the log. A value without an entry still goes on to
    // set_enum_value, whose status is the answer.
    for (const Entry& e : n.entries) {
      if (e.value == static_cast<int64_t>(nValue)) call.detail(e.symbolic);
    }
    return set_enum_value(c, CAMSIM_MAP_DEVICE, n, static_cast<int64_t>(nValue));
  });
}

// The result is written only once the checks have passed, so after a failure the client's variable
// keeps its old value.
int MV_CC_GetBoolValue(void* handle, const char* strKey, bool* pBoolValue) {
  return run_feature("MV_CC_GetBoolValue", handle, strKey, [&](Call&, Camera& c, Node& n) {
    if (pBoolValue == nullptr) return Status::InvalidArgument;
    Status s = check_read(c, CAMSIM_MAP_DEVICE, n, CAMSIM_NODE_BOOLEAN);
    if (s != Status::Ok) return s;
    *pBoolValue = int_value(c, CAMSIM_MAP_DEVICE, n) != 0;
    return Status::Ok;
  });
}

int MV_CC_SetBoolValue(void* handle, const char* strKey, bool bValue) {
  return run_feature("MV_CC_SetBoolValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    call.value(bValue ? "true" : "false");
    return set_bool(c, CAMSIM_MAP_DEVICE, n, bValue);
  });
}

int MV_CC_SetCommandValue(void* handle, const char* strKey) {
  return run_feature("MV_CC_SetCommandValue", handle, strKey, [&](Call& call, Camera& c, Node& n) {
    return execute(call.bench, c, CAMSIM_MAP_DEVICE, n);
  });
}

}  // extern "C"
