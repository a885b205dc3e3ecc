// The MVS camera-control names the hikcamsrc backend may use, as every MVS
// SDK release from 3.0 to the 2025 4.x headers declares them on 64-bit Linux,
// and nothing else: the backend compiles against this header (syntax and
// types only), so a name that exists only in our stand-in fails. Fields the
// backend does not name are padding of the real size and alignment, so the
// records keep the SDK's sizes, offsets and alignment. The device record is
// 572 bytes (3.x to 4.4); with KS_SDK_NAMES_MVS_DEVICE_RECORD_636 defined
// (tests/sdk_names/mvs-2025) it is the 636 bytes of the 2025 4.x headers,
// whose transport union gained a larger member.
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

typedef struct MV_GIGE_DEVICE_INFO {
  unsigned int ks_unused0[5];
  unsigned char chManufacturerName[32];
  unsigned char chModelName[32];
  unsigned char chDeviceVersion[32];
  unsigned char ks_unused1[48];
  unsigned char chSerialNumber[16];
  unsigned char ks_unused2[16];
  unsigned int ks_unused3[5];
} MV_GIGE_DEVICE_INFO;

typedef struct MV_USB3_DEVICE_INFO {
  unsigned char ks_unused0[4];
  unsigned short idVendor;
  unsigned short idProduct;
  unsigned int ks_unused1;
  unsigned char ks_unused2[64];
  unsigned char chVendorName[64];
  unsigned char chModelName[64];
  unsigned char ks_unused3[192];
  unsigned char chSerialNumber[64];
  unsigned char ks_unused4[64];
  unsigned int ks_unused5[4];
} MV_USB3_DEVICE_INFO;

typedef struct MV_CC_DEVICE_INFO {
  unsigned short ks_unused0[2];
  unsigned int ks_unused1[2];
  unsigned int nTLayerType;
  unsigned int ks_unused2[4];
  union {
    MV_GIGE_DEVICE_INFO stGigEInfo;
    MV_USB3_DEVICE_INFO stUsb3VInfo;
#ifdef KS_SDK_NAMES_MVS_DEVICE_RECORD_636
    unsigned int ks_unused3[151];  // the largest member of the 2025 headers
#endif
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
  unsigned int ks_unused0[7];
} MVCC_INTVALUE;

typedef struct MVCC_INTVALUE_EX {
  int64_t nCurValue;
  int64_t nMax;
  int64_t nMin;
  int64_t ks_unused0;
  unsigned int ks_unused1[16];
} MVCC_INTVALUE_EX;

typedef struct MVCC_FLOATVALUE {
  float fCurValue;
  float fMax;
  float fMin;
  unsigned int ks_unused0[4];
} MVCC_FLOATVALUE;

typedef struct MVCC_ENUMVALUE {
  unsigned int nCurValue;
  unsigned int nSupportedNum;
  unsigned int nSupportValue[MV_MAX_XML_SYMBOLIC_NUM];
  unsigned int ks_unused0[4];
} MVCC_ENUMVALUE;

// The pixel type is an 8-byte enumeration at offset 8, the host time an
// int64_t at 32: the record is 8-aligned.
typedef struct MV_FRAME_OUT_INFO_EX {
  unsigned short nWidth;
  unsigned short nHeight;
  int64_t ks_unused0;
  unsigned int nFrameNum;
  unsigned int nDevTimeStampHigh;
  unsigned int nDevTimeStampLow;
  unsigned int ks_unused1;
  int64_t ks_unused2;
  unsigned int nFrameLen;
  unsigned int ks_unused3[15];
  unsigned int nLostPacket;
  unsigned int ks_unused4[39];
} MV_FRAME_OUT_INFO_EX;

static_assert(sizeof(MV_GIGE_DEVICE_INFO) == 216 && alignof(MV_GIGE_DEVICE_INFO) == 4, "GigE");
static_assert(sizeof(MV_USB3_DEVICE_INFO) == 540 && alignof(MV_USB3_DEVICE_INFO) == 4, "USB3");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chVendorName) == 76, "USB3 vendor name");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chSerialNumber) == 396, "USB3 serial number");
#ifdef KS_SDK_NAMES_MVS_DEVICE_RECORD_636
static_assert(sizeof(MV_CC_DEVICE_INFO) == 636, "device record of the 2025 headers");
#else
static_assert(sizeof(MV_CC_DEVICE_INFO) == 572, "device record");
#endif
static_assert(alignof(MV_CC_DEVICE_INFO) == 4, "device record alignment");
static_assert(sizeof(MV_CC_DEVICE_INFO_LIST) == 2056, "device list");
static_assert(sizeof(MVCC_INTVALUE) == 32, "integer record");
static_assert(sizeof(MVCC_INTVALUE_EX) == 96 && alignof(MVCC_INTVALUE_EX) == 8, "integer record");
static_assert(sizeof(MVCC_FLOATVALUE) == 28, "float record");
static_assert(sizeof(MVCC_ENUMVALUE) == 280, "enumeration record");
static_assert(sizeof(MV_FRAME_OUT_INFO_EX) == 264 && alignof(MV_FRAME_OUT_INFO_EX) == 8, "frame");
static_assert(offsetof(MV_FRAME_OUT_INFO_EX, nFrameNum) == 16, "frame number");
static_assert(offsetof(MV_FRAME_OUT_INFO_EX, nDevTimeStampHigh) == 20, "device time");
static_assert(offsetof(MV_FRAME_OUT_INFO_EX, nFrameLen) == 40, "byte count");
static_assert(offsetof(MV_FRAME_OUT_INFO_EX, nLostPacket) == 104, "lost packets");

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
