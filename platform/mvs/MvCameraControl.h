/* Stand-in for the Hikvision MVS camera-control SDK: the MV_CC_* calls the
 * hikcamsrc backend makes, over simulated USB3 and GigE cameras (camsim.h
 * controls them).
 *
 * Every call returns a status; MV_OK (0) is success. Out records are written
 * only on success. Record sizes and field positions are fixed (checked at
 * compile time below): the backend copies and reads them by size and offset. */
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

/* --- Status codes --- */
#define MV_OK 0x00000000
#define MV_E_HANDLE ((int)0x80000000)        /* handle unknown or destroyed */
#define MV_E_PARAMETER ((int)0x80000001)     /* NULL pointer or bad argument */
#define MV_E_CALLORDER ((int)0x80000002)     /* device not open, not grabbing, already grabbing */
#define MV_E_NODEVICE ((int)0x80000003)      /* no such device, or it was unplugged */
#define MV_E_ACCESS_DENIED ((int)0x80000004) /* opened elsewhere; feature not readable/writable */
#define MV_E_FEATURE ((int)0x80000005)       /* no feature of that name */
#define MV_E_TYPE ((int)0x80000006)          /* feature of another type */
#define MV_E_RANGE ((int)0x80000007)         /* outside the bounds, increment or entries */
#define MV_E_NODATA ((int)0x80000008)        /* no frame within the time-out */
#define MV_E_BUFOVER ((int)0x80000009)       /* the caller's buffer is too small */
#define MV_E_UNKNOWN ((int)0x800000FF)

/* --- Transport layers (MV_CC_EnumDevices mask, nTransportLayerType) --- */
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004

#define MV_MAX_DEVICE_NUM 256

/* --- Access modes of MV_CC_OpenDevice (one open at a time in every mode) --- */
#define MV_ACCESS_EXCLUSIVE 1
#define MV_ACCESS_EXCLUSIVE_WITH_SWITCH 2
#define MV_ACCESS_CONTROL 3
#define MV_ACCESS_MONITOR 7

/* --- Pixel formats (GigE Vision pixel type codes) --- */
#define MV_PIXEL_MONO8 0x01080001u
#define MV_PIXEL_MONO10 0x01100003u
#define MV_PIXEL_MONO12 0x01100005u
#define MV_PIXEL_BAYER_GR8 0x01080008u
#define MV_PIXEL_BAYER_RG8 0x01080009u
#define MV_PIXEL_BAYER_GB8 0x0108000Au
#define MV_PIXEL_BAYER_BG8 0x0108000Bu
#define MV_PIXEL_RGB8_PACKED 0x02180014u
#define MV_PIXEL_BGR8_PACKED 0x02180015u
#define MV_PIXEL_YUV422_UYVY 0x0210001Fu
#define MV_PIXEL_YUV422_YUYV 0x02100032u

/* GigE device information (216 bytes). Addresses in host order. */
typedef struct MV_GIGE_DEVICE_INFO {
  unsigned int nIpConfigOptions;
  unsigned int nIpConfigCurrent;
  unsigned int nCurrentIp;
  unsigned int nSubnetMask;
  unsigned int nDefaultGateway;
  unsigned char chManufacturerName[32];
  unsigned char chModelName[32];
  unsigned char chDeviceVersion[32];
  unsigned char chManufacturerInfo[48];
  unsigned char chSerialNumber[16];
  unsigned char chUserDefinedName[16];
  unsigned int nHostIp;
  unsigned int nReserved[4];
} MV_GIGE_DEVICE_INFO;

/* USB3 Vision device information (540 bytes). */
typedef struct MV_USB3_DEVICE_INFO {
  unsigned char nControlInEndpoint;
  unsigned char nControlOutEndpoint;
  unsigned char nStreamEndpoint;
  unsigned char nEventEndpoint;
  unsigned int nVendorId;
  unsigned int nProductId;
  unsigned int nDeviceNumber;
  unsigned char chDeviceGuid[64];
  unsigned char chVendorName[64];
  unsigned char chModelName[64];
  unsigned char chFamilyName[64];
  unsigned char chDeviceVersion[64];
  unsigned char chManufacturerName[64];
  unsigned char chSerialNumber[64];
  unsigned char chUserDefinedName[64];
  unsigned int nBcdUsb;
  unsigned int nDeviceAddress;
  unsigned int nReserved[1];
} MV_USB3_DEVICE_INFO;

/* One device (572 bytes). nTransportLayerType tells which info is valid. */
typedef struct MV_CC_DEVICE_INFO {
  unsigned short nMajorVersion;
  unsigned short nMinorVersion;
  unsigned int nMacHigh;
  unsigned int nMacLow;
  unsigned int nTransportLayerType;
  unsigned int nReserved[4];
  union {
    MV_GIGE_DEVICE_INFO stGigE;
    MV_USB3_DEVICE_INFO stUsb3;
    unsigned char chRaw[540];
  } Info;
} MV_CC_DEVICE_INFO;

/* The result of MV_CC_EnumDevices (2056 bytes): the count, then pointers to
 * records the SDK owns. They stay valid until the bench is reset. */
typedef struct MV_CC_DEVICE_INFO_LIST {
  unsigned int nDeviceCount;
  MV_CC_DEVICE_INFO* pDevices[MV_MAX_DEVICE_NUM];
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

#define MV_MAX_ENUM_VALUES 64

/* Enumeration feature (280 bytes): the current value and the values of the
 * entries available now, in the camera's order. */
typedef struct MVCC_ENUMVALUE {
  unsigned int nCurValue;
  unsigned int nSupportedNum;
  unsigned int nSupportValue[MV_MAX_ENUM_VALUES];
  unsigned int nReserved[4];
} MVCC_ENUMVALUE;

/* One frame's information (264 bytes); nFrameLen, the bytes written, at
 * offset 40. An incomplete frame has nLostPacket > 0 and a black lower half. */
typedef struct MV_FRAME_OUT_INFO_EX {
  unsigned short nWidth;
  unsigned short nHeight;
  unsigned int nPixelType;
  unsigned int nFrameNum;         /* from 0 at each MV_CC_StartGrabbing */
  unsigned int nDevTimeStampHigh; /* camera clock, microseconds */
  unsigned int nDevTimeStampLow;
  unsigned int nReserved0;
  int64_t nHostTimeStamp; /* milliseconds */
  float fExposureTime;    /* microseconds */
  float fGain;            /* dB */
  unsigned int nFrameLen;
  unsigned int nLostPacket;
  unsigned int nExtendWidth;
  unsigned int nExtendHeight;
  unsigned int nTriggerIndex;
  unsigned int nReserved[51];
} MV_FRAME_OUT_INFO_EX;

#ifdef __cplusplus
#define MV_STATIC_ASSERT static_assert
#else
#define MV_STATIC_ASSERT _Static_assert
#endif
MV_STATIC_ASSERT(sizeof(MV_GIGE_DEVICE_INFO) == 216, "GigE info is 216 bytes");
MV_STATIC_ASSERT(sizeof(MV_USB3_DEVICE_INFO) == 540, "USB3 info is 540 bytes");
MV_STATIC_ASSERT(sizeof(MV_CC_DEVICE_INFO) == 572, "a device record is 572 bytes");
MV_STATIC_ASSERT(sizeof(MV_CC_DEVICE_INFO_LIST) == 2056, "the device list is 2056 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_INTVALUE) == 32, "the integer record is 32 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_INTVALUE_EX) == 96, "the extended integer record is 96 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_FLOATVALUE) == 28, "the float record is 28 bytes");
MV_STATIC_ASSERT(sizeof(MVCC_ENUMVALUE) == 280, "the enumeration record is 280 bytes");
MV_STATIC_ASSERT(sizeof(MV_FRAME_OUT_INFO_EX) == 264, "the frame record is 264 bytes");
MV_STATIC_ASSERT(offsetof(MV_FRAME_OUT_INFO_EX, nFrameLen) == 40, "byte count at offset 40");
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
MV_CAMCTRL_API int MV_CC_SetBoolValue(void* handle, const char* strKey, bool bValue);
MV_CAMCTRL_API int MV_CC_SetCommandValue(void* handle, const char* strKey);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MV_CAMERA_CONTROL_STANDIN_H */
