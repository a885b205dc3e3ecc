/* Stand-in for the FLIR Spinnaker C API: the calls the flircamsrc backend
 * makes, over simulated cameras (camsim.h controls them).
 *
 * Every call returns a spinError; SPINNAKER_ERR_SUCCESS (0) is success, and
 * each failure the cameras simulate comes with the code the real SDK gives. Out
 * arguments are written only on success. Handles are opaque; a handle that
 * was released, or never given out, makes a call fail with
 * SPINNAKER_ERR_INVALID_HANDLE. */
#ifndef SPINNAKER_C_STANDIN_H
#define SPINNAKER_C_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#define SPINC_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* spinSystem;
typedef void* spinCameraList;
typedef void* spinCamera;
typedef void* spinNodeMapHandle;
typedef void* spinNodeHandle;
typedef void* spinImage;
typedef uint8_t bool8_t;

typedef enum spinError {
  SPINNAKER_ERR_SUCCESS = 0,
  SPINNAKER_ERR_ERROR = -1001,             /* anything else */
  SPINNAKER_ERR_NOT_INITIALIZED = -1002,   /* camera not initialised, or not acquiring */
  SPINNAKER_ERR_RESOURCE_IN_USE = -1004,   /* still referenced, or already streaming */
  SPINNAKER_ERR_ACCESS_DENIED = -1005,     /* node not readable / writable now */
  SPINNAKER_ERR_INVALID_HANDLE = -1006,    /* also a call of another node type */
  SPINNAKER_ERR_INVALID_ID = -1007,        /* no node or entry of that name */
  SPINNAKER_ERR_INVALID_PARAMETER = -1009, /* NULL argument, index out of range */
  SPINNAKER_ERR_IO = -1010,                /* the device is gone */
  SPINNAKER_ERR_TIMEOUT = -1011,
  SPINNAKER_ERR_NOT_AVAILABLE = -1014,       /* node or entry not available */
  SPINNAKER_ERR_BUFFER_TOO_SMALL = -1016,    /* text was cut to fit */
  SPINNAKER_ERR_GENICAM_OUT_OF_RANGE = -2002 /* outside the node's bounds or increment */
} spinError;

/* Node types; the backend relies on 2, 3 and 4. */
typedef enum spinNodeType {
  UnknownNode = -1,
  IntegerNode = 2,
  BooleanNode = 3,
  FloatNode = 4,
  CommandNode = 5,
  StringNode = 6,
  EnumerationNode = 8,
  EnumEntryNode = 9,
  CategoryNode = 10
} spinNodeType;

typedef enum spinImageStatus {
  SPINNAKER_IMAGE_STATUS_NO_ERROR = 0,
  SPINNAKER_IMAGE_STATUS_DATA_INCOMPLETE = 9 /* part of the frame was lost */
} spinImageStatus;

typedef struct spinLibraryVersion {
  unsigned int major;
  unsigned int minor;
  unsigned int type;
  unsigned int build;
} spinLibraryVersion;

/* --- System and camera list --- */
/* One system per process: every call returns the same handle and takes a
 * reference; spinSystemReleaseInstance gives one back. The last release fails
 * with SPINNAKER_ERR_RESOURCE_IN_USE while camera references or filled camera
 * lists are still held. */
SPINC_API spinError spinSystemGetInstance(spinSystem* phSystem);
SPINC_API spinError spinSystemReleaseInstance(spinSystem hSystem);
SPINC_API spinError spinSystemGetLibraryVersion(spinSystem hSystem, spinLibraryVersion* pVersion);
SPINC_API spinError spinSystemGetCameras(spinSystem hSystem, spinCameraList hCameraList);
SPINC_API spinError spinCameraListCreateEmpty(spinCameraList* phCameraList);
SPINC_API spinError spinCameraListDestroy(spinCameraList hCameraList);
SPINC_API spinError spinCameraListGetSize(spinCameraList hCameraList, size_t* pSize);
/* A new camera reference, to be given back with spinCameraRelease. */
SPINC_API spinError spinCameraListGet(spinCameraList hCameraList, size_t index,
                                      spinCamera* phCamera);
SPINC_API spinError spinCameraListClear(spinCameraList hCameraList);

/* --- Camera --- */
SPINC_API spinError spinCameraInit(spinCamera hCamera);
/* Ends acquisition if it runs; succeeds on a camera never initialised. */
SPINC_API spinError spinCameraDeInit(spinCamera hCamera);
SPINC_API spinError spinCameraRelease(spinCamera hCamera);
/* The GenICam node map; needs spinCameraInit. */
SPINC_API spinError spinCameraGetNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap);
/* The transport layer's device map ("DeviceInformation"); needs no init. */
SPINC_API spinError spinCameraGetTLDeviceNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap);
SPINC_API spinError spinCameraBeginAcquisition(spinCamera hCamera);
SPINC_API spinError spinCameraEndAcquisition(spinCamera hCamera);
/* Waits up to grabTimeout ms for the next frame. Images must be released; the
 * camera has 10 buffers, so with 10 images held no further frame arrives. */
SPINC_API spinError spinCameraGetNextImageEx(spinCamera hCamera, uint64_t grabTimeout,
                                             spinImage* phImage);

/* --- Nodes --- */
SPINC_API spinError spinNodeMapGetNode(spinNodeMapHandle hNodeMap, const char* pName,
                                       spinNodeHandle* phNode);
SPINC_API spinError spinNodeIsAvailable(spinNodeHandle hNode, bool8_t* pbResult);
SPINC_API spinError spinNodeIsReadable(spinNodeHandle hNode, bool8_t* pbResult);
SPINC_API spinError spinNodeIsWritable(spinNodeHandle hNode, bool8_t* pbResult);
SPINC_API spinError spinNodeGetType(spinNodeHandle hNode, spinNodeType* pType);
/* Text calls: *pBufLen is the buffer's size on entry and the length written,
 * with its terminating zero, on return. With a NULL buffer only the length
 * needed is returned. */
SPINC_API spinError spinNodeGetName(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);
SPINC_API spinError spinNodeToString(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);

SPINC_API spinError spinCategoryGetNumFeatures(spinNodeHandle hCategoryNode, size_t* pValue);
SPINC_API spinError spinCategoryGetFeatureByIndex(spinNodeHandle hCategoryNode, size_t index,
                                                  spinNodeHandle* phFeature);

SPINC_API spinError spinIntegerGetValue(spinNodeHandle hNode, int64_t* pValue);
SPINC_API spinError spinIntegerSetValue(spinNodeHandle hNode, int64_t value);
SPINC_API spinError spinIntegerGetMin(spinNodeHandle hNode, int64_t* pValue);
SPINC_API spinError spinIntegerGetMax(spinNodeHandle hNode, int64_t* pValue);

SPINC_API spinError spinFloatGetValue(spinNodeHandle hNode, double* pValue);
SPINC_API spinError spinFloatSetValue(spinNodeHandle hNode, double value);
SPINC_API spinError spinFloatGetMin(spinNodeHandle hNode, double* pValue);
SPINC_API spinError spinFloatGetMax(spinNodeHandle hNode, double* pValue);

SPINC_API spinError spinBooleanGetValue(spinNodeHandle hNode, bool8_t* pbValue);
SPINC_API spinError spinBooleanSetValue(spinNodeHandle hNode, bool8_t bValue);

SPINC_API spinError spinStringGetValue(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);

SPINC_API spinError spinCommandExecute(spinNodeHandle hNode);

/* Entries exist whether or not they are available; only available ones can
 * be selected. */
SPINC_API spinError spinEnumerationGetNumEntries(spinNodeHandle hEnumNode, size_t* pValue);
SPINC_API spinError spinEnumerationGetEntryByIndex(spinNodeHandle hEnumNode, size_t index,
                                                   spinNodeHandle* phEntry);
SPINC_API spinError spinEnumerationGetEntryByName(spinNodeHandle hEnumNode, const char* pName,
                                                  spinNodeHandle* phEntry);
SPINC_API spinError spinEnumerationGetCurrentEntry(spinNodeHandle hEnumNode,
                                                   spinNodeHandle* phEntry);
SPINC_API spinError spinEnumerationSetIntValue(spinNodeHandle hEnumNode, int64_t value);
SPINC_API spinError spinEnumerationEntryGetIntValue(spinNodeHandle hEntry, int64_t* pValue);
SPINC_API spinError spinEnumerationEntryGetSymbolic(spinNodeHandle hEntry, char* pBuf,
                                                    size_t* pBufLen);

/* --- Images --- */
SPINC_API spinError spinImageIsIncomplete(spinImage hImage, bool8_t* pbIsIncomplete);
SPINC_API spinError spinImageGetStatus(spinImage hImage, spinImageStatus* pStatus);
SPINC_API spinError spinImageGetWidth(spinImage hImage, size_t* pWidth);
SPINC_API spinError spinImageGetHeight(spinImage hImage, size_t* pHeight);
SPINC_API spinError spinImageGetBufferSize(spinImage hImage, size_t* pSize);
/* The frame's bytes, valid until the image is released. */
SPINC_API spinError spinImageGetData(spinImage hImage, void** ppData);
SPINC_API spinError spinImageRelease(spinImage hImage);
/* The camera's number of the frame, counted from 0 at each
 * spinCameraBeginAcquisition; a frame the camera lost leaves a gap. */
SPINC_API spinError spinImageGetFrameID(spinImage hImage, uint64_t* pFrameID);
/* When the camera exposed the frame, in nanoseconds of the camera's clock. */
SPINC_API spinError spinImageGetTimeStamp(spinImage hImage, uint64_t* pTimeStamp);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SPINNAKER_C_STANDIN_H */
