/* Stand-in for the Hikvision MVS camera-control SDK: the MV_CC_* calls the
 * hikcamsrc backend makes, over simulated USB3 and GigE cameras (camsim.h
 * controls them).
 *
 * Every call returns a status; MV_OK (0) is success. Out records are written
 * only on success. Names, record sizes and field positions are those of MVS
 * 3.x for Linux on 64-bit Linux (checked at compile time below), so that a
 * backend built here builds against the real SDK as well. Fields that neither
 * the backend nor the stand-in needs are neutral padding (ks_pad_*) of the real
 * size, and the device union holds only the members simulated here. */
#ifndef MV_CAMERA_CONTROL_STANDIN_H
#define MV_CAMERA_CONTROL_STANDIN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define MV_CAMCTRL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* --- Status codes ---
 * Unsigned constants, as the SDK has them, while the calls return int: a
 * comparison with a status takes a cast, e.g. (int)MV_E_HANDLE. */
#define MV_OK 0x00000000
#define MV_E_HANDLE 0x80000000        /* handle unknown or destroyed */
#define MV_E_SUPPORT 0x80000001       /* no feature of that name, or of another type */
#define MV_E_BUFOVER 0x80000002       /* the caller's buffer is too small */
#define MV_E_CALLORDER 0x80000003     /* device not open, not grabbing, already grabbing */
#define MV_E_PARAMETER 0x80000004     /* NULL pointer or bad argument */
#define MV_E_NODATA 0x80000007        /* no frame within the time-out */
#define MV_E_UNKNOW 0x800000FF        /* anything else, e.g. the device is gone */
#define MV_E_GC_RANGE 0x80000102      /* outside the bounds, increment or entries */
#define MV_E_GC_ACCESS 0x80000106     /* feature not readable / writable now */
#define MV_E_ACCESS_DENIED 0x80000203 /* the device is open elsewhere */

/* --- Transport layers (MV_CC_EnumDevices mask, nTLayerType) --- */
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004

#define MV_MAX_DEVICE_NUM 256

/* --- Access modes of MV_CC_OpenDevice (one open at a time in every mode) --- */
#define MV_ACCESS_Exclusive 1
#define MV_ACCESS_ExclusiveWithSwitch 2
#define MV_ACCESS_Control 3
#define MV_ACCESS_Monitor 7

/* --- Pixel formats (GigE Vision pixel type codes) ---
 * The SDK's enumeration spans values from negative to above INT_MAX, so GCC
 * and Clang give it 8 bytes on LP64 Linux; the two bounds below keep that,
 * which the frame record's layout depends on. */
typedef enum MvGvspPixelType {
  MvGvspPixelType_Low_ = -1,
  PixelType_Gvsp_Mono8 = 0x01080001,
  PixelType_Gvsp_Mono10 = 0x01100003,
  PixelType_Gvsp_Mono12 = 0x01100005,
  PixelType_Gvsp_BayerGR8 = 0x01080008,
  PixelType_Gvsp_BayerRG8 = 0x01080009,
  PixelType_Gvsp_BayerGB8 = 0x0108000A,
  PixelType_Gvsp_BayerBG8 = 0x0108000B,
  PixelType_Gvsp_RGB8_Packed = 0x02180014,
  PixelType_Gvsp_BGR8_Packed = 0x02180015,
  PixelType_Gvsp_YUV422_Packed = 0x0210001F,
  PixelType_Gvsp_YUV422_YUYV_Packed = 0x02100032,
  MvGvspPixelType_High_ = 0xFFFFFFFF
} MvGvspPixelType;

/* GigE device information (216 bytes), as MVS 3.x for Linux lays it out.
 * Addresses in host order. */
typedef struct MV_GIGE_DEVICE_INFO {
  unsigned int nIpCfgOption;
  unsigned int nIpCfgCurrent;
  unsigned int nCurrentIp;
  unsigned int ks_pad_subnet_gateway[2]; /* subnet mask, default gateway */
  unsigned char chManufacturerName[32];
  unsigned char chModelName[32];
  unsigned char chDeviceVersion[32];
  unsigned char ks_pad_manufacturer_info[48];
  unsigned char chSerialNumber[16];
  unsigned char chUserDefinedName[16];
  unsigned int nNetExport; /* the host interface's address */
  unsigned int nReserved[4];
} MV_GIGE_DEVICE_INFO;

/* USB3 Vision device information (540 bytes), MVS 3.x for Linux. */
typedef struct MV_USB3_DEVICE_INFO {
  unsigned char ks_pad_endpoints[4]; /* control in/out, stream, event */
  unsigned short idVendor;
  unsigned short idProduct;
  unsigned int nDeviceNumber;
  unsigned char chDeviceGUID[64];
  unsigned char chVendorName[64];
  unsigned char chModelName[64];
  unsigned char chFamilyName[64];
  unsigned char chDeviceVersion[64];
  unsigned char chManufacturerName[64];
  unsigned char chSerialNumber[64];
  unsigned char chUserDefinedName[64];
  unsigned int nbcdUSB;
  unsigned int nReserved[3];
} MV_USB3_DEVICE_INFO;

/* One device (572 bytes in 3.x to 4.4; the 2025 4.x headers add a larger
 * union member and make it 636). nTLayerType tells which info is valid. The
 * stand-in's union holds only the two transports it simulates. */
typedef struct MV_CC_DEVICE_INFO {
  unsigned short nMajorVer;
  unsigned short nMinorVer;
  unsigned int nMacAddrHigh;
  unsigned int nMacAddrLow;
  unsigned int nTLayerType;
  unsigned int nReserved[4];
  union {
    MV_GIGE_DEVICE_INFO stGigEInfo;
    MV_USB3_DEVICE_INFO stUsb3VInfo;
  } SpecialInfo;
} MV_CC_DEVICE_INFO;

/* The result of MV_CC_EnumDevices (2056 bytes): the count, then pointers to
 * records the SDK owns. They stay valid until the bench is reset. */
typedef struct MV_CC_DEVICE_INFO_LIST {
  unsigned int nDeviceNum;
  MV_CC_DEVICE_INFO* pDeviceInfo[MV_MAX_DEVICE_NUM];
} MV_CC_DEVICE_INFO_LIST;

/* Integer feature, 32-bit view (32 bytes); values beyond 32 bits saturate. */
typedef struct MVCC_INTVALUE {
  unsigned int nCurValue;
  unsigned int nMax;
  unsigned int nMin;
  unsigned int nInc;
  unsigned int nReserved[4];
} MVCC_INTVALUE;

/* Integer feature, 64-bit view (96 bytes). */
typedef struct MVCC_INTVALUE_EX {
  int64_t nCurValue;
  int64_t nMax;
  int64_t nMin;
  int64_t nInc;
  unsigned int nReserved[16];
} MVCC_INTVALUE_EX;

/* Float feature (28 bytes). */
typedef struct MVCC_FLOATVALUE {
  float fCurValue;
  float fMax;
  float fMin;
  unsigned int nReserved[4];
} MVCC_FLOATVALUE;

#define MV_MAX_XML_SYMBOLIC_NUM 64

/* Enumeration feature (280 bytes): the current value and the values of the
 * entries available now, in the camera's order. */
typedef struct MVCC_ENUMVALUE {
  unsigned int nCurValue;
  unsigned int nSupportedNum;
  unsigned int nSupportValue[MV_MAX_XML_SYMBOLIC_NUM];
  unsigned int nReserved[4];
} MVCC_ENUMVALUE;

/* One frame's information (264 bytes); nFrameLen, the bytes written, at
 * offset 40. An incomplete frame has nLostPacket > 0 and a black lower half.
 * Fields the stand-in does not fill are neutral padding of the same size. */
typedef struct MV_FRAME_OUT_INFO_EX {
  unsigned short nWidth;
  unsigned short nHeight;
  MvGvspPixelType enPixelType;
  unsigned int nFrameNum;         /* from 0 at each MV_CC_StartGrabbing */
  unsigned int nDevTimeStampHigh; /* camera clock, microseconds */
  unsigned int nDevTimeStampLow;
  unsigned int nReserved0;
  int64_t nHostTimeStamp; /* milliseconds */
  unsigned int nFrameLen;
  unsigned int ks_pad_clock[3];  /* second, cycle count, cycle offset */
  float fGain;                   /* dB */
  float fExposureTime;           /* microseconds */
  unsigned int ks_pad_colour[5]; /* brightness, red, green, blue, counter */
  unsigned int nTriggerIndex;
  unsigned int ks_pad_io_chunk[4]; /* input, output, offsets, chunk size */
  unsigned int nLostPacket;
  unsigned int ks_pad_chunks[3]; /* unparsed chunk count and list */
  unsigned int nExtendWidth;
  unsigned int nExtendHeight;
  unsigned int nReserved[34];
} MV_FRAME_OUT_INFO_EX;

#ifdef __cplusplus
#define MV_STATIC_ASSERT static_assert
#else
#define MV_STATIC_ASSERT _Static_assert
#endif
MV_STATIC_ASSERT(sizeof(MvGvspPixelType) == 8, "the pixel type is 8 bytes");
MV_STATIC_ASSERT(sizeof(MV_GIGE_DEVICE_INFO) == 216, "GigE info is 216 bytes");
MV_STATIC_ASSERT(sizeof(MV_USB3_DEVICE_INFO) == 540, "USB3 info is 540 bytes");
MV_STATIC_ASSERT(offsetof(MV_USB3_DEVICE_INFO, chVendorName) == 76, "USB3 vendor name at 76");
MV_STATIC_ASSERT(offsetof(MV_USB3_DEVICE_INFO, chSerialNumber) == 396, "USB3 serial at 396");
MV_STATIC_ASSERT(offsetof(MV_GIGE_DEVICE_INFO, chModelName) == 52, "GigE model at 52");
MV_STATIC_ASSERT(offsetof(MV_GIGE_DEVICE_INFO, chSerialNumber) == 164, "GigE serial at 164");
MV_STATIC_ASSERT(offsetof(MV_GIGE_DEVICE_INFO, nNetExport) == 196, "GigE host address at 196");
MV_STATIC_ASSERT(sizeof(MV_CC_DEVICE_INFO) == 572, "a device record is 572 bytes");
MV_STATIC_ASSERT(offsetof(MV_CC_DEVICE_INFO, nTLayerType) == 12, "transport type at 12");
MV_STATIC_ASSERT(offsetof(MV_CC_DEVICE_INFO, SpecialInfo) == 32, "transport info at 32");
MV_STATIC_ASSERT(sizeof(MV_CC_DEVICE_INFO_LIST) == 2056, "the device list is 2056 bytes");
MV_STATIC_ASSERT(offsetof(MV_CC_DEVICE_INFO_LIST, pDeviceInfo) == 8, "pointers follow the count");
MV_STATIC_ASSERT(sizeof(MVCC_INTVALUE) == 32, "the integer record is 32 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_INTVALUE_EX) == 96, "the extended integer record is 96 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_FLOATVALUE) == 28, "the float record is 28 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_ENUMVALUE) == 280, "the enumeration record is 280 bytes");
MV_STATIC_ASSERT(sizeof(MV_FRAME_OUT_INFO_EX) == 264, "the frame record is 264 bytes");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, enPixelType) == 8, "pixel type at 8");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nFrameNum) == 16, "frame number at 16");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nDevTimeStampHigh) == 20, "device time at 20");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nHostTimeStamp) == 32, "host time at 32");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nFrameLen) == 40, "byte count at 40");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, fGain) == 56, "gain at 56");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, fExposureTime) == 60, "exposure at 60");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nTriggerIndex) == 84, "trigger index at 84");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nLostPacket) == 104, "lost packets at 104");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nExtendWidth) == 120, "extended width at 120");
#undef MV_STATIC_ASSERT

/* --- Devices --- */
/* Lists the plugged-in devices of the transport layers in `nTLayerType`
 * (MV_GIGE_DEVICE | MV_USB_DEVICE), at most MV_MAX_DEVICE_NUM. */
MV_CAMCTRL_API int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList);
/* A handle for the device a record describes (matched by transport and serial
 * number, so a copy of the record serves as well). */
MV_CAMCTRL_API int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo);
/* Closes the device if it is open and frees the handle. */
MV_CAMCTRL_API int MV_CC_DestroyHandle(void* handle);
MV_CAMCTRL_API int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode,
                                    unsigned short nSwitchoverKey);
/* Stops grabbing if it runs. */
MV_CAMCTRL_API int MV_CC_CloseDevice(void* handle);

/* --- Acquisition --- */
MV_CAMCTRL_API int MV_CC_StartGrabbing(void* handle);
MV_CAMCTRL_API int MV_CC_StopGrabbing(void* handle);
/* Waits up to nMsec ms for the next frame and copies it into pData. A frame
 * larger than nDataSize is dropped with MV_E_BUFOVER. */
MV_CAMCTRL_API int MV_CC_GetOneFrameTimeout(void* handle, unsigned char* pData,
                                            unsigned int nDataSize,
                                            MV_FRAME_OUT_INFO_EX* pFrameInfo, unsigned int nMsec);

/* --- Features (the device must be open) --- */
MV_CAMCTRL_API int MV_CC_GetIntValue(void* handle, const char* strKey, MVCC_INTVALUE* pIntValue);
MV_CAMCTRL_API int MV_CC_GetIntValueEx(void* handle, const char* strKey,
                                       MVCC_INTVALUE_EX* pIntValue);
MV_CAMCTRL_API int MV_CC_SetIntValue(void* handle, const char* strKey, unsigned int nValue);
MV_CAMCTRL_API int MV_CC_GetFloatValue(void* handle, const char* strKey,
                                       MVCC_FLOATVALUE* pFloatValue);
MV_CAMCTRL_API int MV_CC_SetFloatValue(void* handle, const char* strKey, float fValue);
MV_CAMCTRL_API int MV_CC_GetEnumValue(void* handle, const char* strKey, MVCC_ENUMVALUE* pEnumValue);
/* Selects the available entry with that value. */
MV_CAMCTRL_API int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue);
MV_CAMCTRL_API int MV_CC_GetBoolValue(void* handle, const char* strKey, bool* pBoolValue);
MV_CAMCTRL_API int MV_CC_SetBoolValue(void* handle, const char* strKey, bool bValue);
MV_CAMCTRL_API int MV_CC_SetCommandValue(void* handle, const char* strKey);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MV_CAMERA_CONTROL_STANDIN_H */
