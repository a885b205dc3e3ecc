// The MVS camera-control names the hikcamsrc backend may use, as the MVS SDK
// (3.1.3 and 4.4) declares them on 64-bit Linux, and nothing else: the backend
// compiles against this header (syntax and types only), so a name that exists
// only in our stand-in fails. Fields the backend does not name are padding of
// the real size, so the records keep the SDK's sizes and offsets.
#ifndef KS_SDK_NAMES_MV_CAMERA_CONTROL_H
#define KS_SDK_NAMES_MV_CAMERA_CONTROL_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Unsigned constants, as in the SDK; the calls return int.
#define MV_OK 0x00000000
// The literal does not fit in a 32-bit int, so it is an unsigned int. A call's int result of
// -2147483648 converts to 2147483648 in a comparison and matches it.
#define MV_E_HANDLE 0x80000000

// The two transport values are separate bits, so both can go into one mask: 1 | 4 = 5.
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004
#define MV_MAX_DEVICE_NUM 256
#define MV_ACCESS_Exclusive 1
#define MV_MAX_XML_SYMBOLIC_NUM 64

// Every member is an array of bytes, so the compiler adds no padding and the size is the plain
// sum: 20 + 3 * 32 + 48 + 16 + 36 = 216.
typedef struct MV_GIGE_DEVICE_INFO {
  unsigned char ks_unused0[20];
  unsigned char chManufacturerName[32];
  unsigned char chModelName[32];
  unsigned char chDeviceVersion[32];
  unsigned char ks_unused1[48];
  unsigned char chSerialNumber[16];
  unsigned char ks_unused2[36];
} MV_GIGE_DEVICE_INFO;

// The two 16-bit ids fill offsets 4 to 7, so chVendorName starts at 4 + 2 + 2 + 68 = 76 and
// chSerialNumber at 76 + 64 + 64 + 192 = 396.
typedef struct MV_USB3_DEVICE_INFO {
  unsigned char ks_unused0[4];
  unsigned short idVendor;
  unsigned short idProduct;
  unsigned char ks_unused1[68];
  unsigned char chVendorName[64];
  unsigned char chModelName[64];
  unsigned char ks_unused2[192];
  unsigned char chSerialNumber[64];
  unsigned char ks_unused3[80];
} MV_USB3_DEVICE_INFO;

typedef struct MV_CC_DEVICE_INFO {
  unsigned char ks_unused0[12];
  unsigned int nTLayerType;
  unsigned char ks_unused1[16];
  // nTLayerType tells which member applies, and it must be checked before a read: the serial
  // number lies at offset 164 in the GigE record but at 396 in the USB one.
  union {
    MV_GIGE_DEVICE_INFO stGigEInfo;
    MV_USB3_DEVICE_INFO stUsb3VInfo;
    unsigned char ks_unused2[540];
  } SpecialInfo;
} MV_CC_DEVICE_INFO;

// The 4-byte count is followed by 4 bytes of alignment, then 256 pointers of 8 bytes: 8 + 2048 =
// 2056. Copying the list copies pointers, not device records.
typedef struct MV_CC_DEVICE_INFO_LIST {
  unsigned int nDeviceNum;
  MV_CC_DEVICE_INFO* pDeviceInfo[MV_MAX_DEVICE_NUM];
} MV_CC_DEVICE_INFO_LIST;

typedef struct MVCC_INTVALUE {
  unsigned int nCurValue;
  unsigned char ks_unused0[28];
} MVCC_INTVALUE;

// Three 64-bit values and 72 bytes make 96, against 32 for MVCC_INTVALUE, so each getter needs its
// own record type.
typedef struct MVCC_INTVALUE_EX {
  int64_t nCurValue;
  int64_t nMax;
  int64_t nMin;
  unsigned char ks_unused0[72];
} MVCC_INTVALUE_EX;

typedef struct MVCC_FLOATVALUE {
  float fCurValue;
  float fMax;
  float fMin;
  unsigned char ks_unused0[16];
} MVCC_FLOATVALUE;

// The value array has room for 64 entries, which bounds an index into it whatever nSupportedNum
// says.
typedef struct MVCC_ENUMVALUE {
  unsigned int nCurValue;
  unsigned int nSupportedNum;
  unsigned int nSupportValue[MV_MAX_XML_SYMBOLIC_NUM];
  unsigned char ks_unused0[16];
} MVCC_ENUMVALUE;

typedef struct MV_FRAME_OUT_INFO_EX {
  unsigned char ks_unused0[40];
  unsigned int nFrameLen;
  unsigned char ks_unused1[220];
} MV_FRAME_OUT_INFO_EX;

// A size check alone misses bytes moved from one padding array to another, so two USB offsets are
// pinned as well.
static_assert(sizeof(MV_GIGE_DEVICE_INFO) == 216, "GigE info");
static_assert(sizeof(MV_USB3_DEVICE_INFO) == 540, "USB3 info");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chVendorName) == 76, "USB3 vendor name");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chSerialNumber) == 396, "USB3 serial number");
static_assert(sizeof(MV_CC_DEVICE_INFO) == 572, "device record");
static_assert(sizeof(MV_CC_DEVICE_INFO_LIST) == 2056, "device list");
static_assert(sizeof(MVCC_INTVALUE) == 32, "integer record");
static_assert(sizeof(MVCC_INTVALUE_EX) == 96, "extended integer record");
static_assert(sizeof(MVCC_FLOATVALUE) == 28, "float record");
static_assert(sizeof(MVCC_ENUMVALUE) == 280, "enumeration record");
static_assert(sizeof(MV_FRAME_OUT_INFO_EX) == 264, "frame record");

int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList);
// The handle is written through the pointer here; the calls below take it by value.
int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo);
int MV_CC_DestroyHandle(void* handle);
int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey);
int MV_CC_CloseDevice(void* handle);
int MV_CC_StartGrabbing(void* handle);
int MV_CC_StopGrabbing(void* handle);
int MV_CC_GetOneFrameTimeout(void* handle, unsigned char* pData, unsigned int nDataSize,
                             MV_FRAME_OUT_INFO_EX* pFrameInfo, unsigned int nMsec);
int MV_CC_GetIntValue(void* handle, const char* strKey, MVCC_INTVALUE* pIntValue);
int MV_CC_GetIntValueEx(void* handle, const char* strKey, MVCC_INTVALUE_EX* pIntValue);
// The value is 32 bits wide, while GetIntValueEx reads 64: 4294967297 passed here would arrive as
// 1.
int MV_CC_SetIntValue(void* handle, const char* strKey, unsigned int nValue);
int MV_CC_GetFloatValue(void* handle, const char* strKey, MVCC_FLOATVALUE* pFloatValue);
int MV_CC_SetFloatValue(void* handle, const char* strKey, float fValue);
int MV_CC_GetEnumValue(void* handle, const char* strKey, MVCC_ENUMVALUE* pEnumValue);
int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue);
int MV_CC_GetBoolValue(void* handle, const char* strKey, bool* pBoolValue);
int MV_CC_SetBoolValue(void* handle, const char* strKey, bool bValue);
int MV_CC_SetCommandValue(void* handle, const char* strKey);

}  // extern "C"

#endif  // KS_SDK_NAMES_MV_CAMERA_CONTROL_H
