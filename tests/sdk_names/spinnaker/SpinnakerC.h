// The Spinnaker C names the flircamsrc backend may use, with the signatures
// every Spinnaker C release from 1.20 to 4.x gives them, and nothing else: the
// backend compiles against this header (syntax and types only), so a name
// that exists only in our stand-in fails. The image status enumerators are
// left out on purpose, since their names changed between 2.x and 3.0.
#ifndef KS_SDK_NAMES_SPINNAKER_C_H
#define KS_SDK_NAMES_SPINNAKER_C_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The handle types are all void*, so the compiler cannot tell a camera from an image. Even the
// address of a handle converts to void*, so spinCameraRelease(&camera) would compile.
typedef void* spinSystem;
typedef void* spinCameraList;
typedef void* spinCamera;
typedef void* spinNodeMapHandle;
typedef void* spinNodeHandle;
typedef void* spinImage;
// This is one byte wide and distinct from bool, so a bool* is not accepted where a bool8_t* is
// expected.
typedef uint8_t bool8_t;

// Only two codes have names here, so a failure is recognised by comparing with
// SPINNAKER_ERR_SUCCESS, not by listing errors.
typedef enum spinError {
  SPINNAKER_ERR_SUCCESS = 0,
  SPINNAKER_ERR_INVALID_HANDLE = -1006
} spinError;

typedef enum spinNodeType {
  UnknownNode = -1,
  IntegerNode = 2,
  BooleanNode = 3,
  FloatNode = 4,
  EnumerationNode = 8
} spinNodeType;

// An enum without enumerators is still a complete type in C++: a variable can be declared, filled
// by spinImageGetStatus and cast to an integer for a message.
typedef enum spinImageStatus {} spinImageStatus;

// The fields are compared as separate numbers, major first: 1.20 is later than 1.3 because 20 is
// greater than 3.
typedef struct spinLibraryVersion {
  unsigned int major;
  unsigned int minor;
  unsigned int type;
  unsigned int build;
} spinLibraryVersion;

spinError spinSystemGetInstance(spinSystem* phSystem);
spinError spinSystemReleaseInstance(spinSystem hSystem);
spinError spinSystemGetLibraryVersion(spinSystem hSystem, spinLibraryVersion* pVersion);
spinError spinSystemGetCameras(spinSystem hSystem, spinCameraList hCameraList);
spinError spinCameraListCreateEmpty(spinCameraList* phCameraList);
spinError spinCameraListDestroy(spinCameraList hCameraList);
spinError spinCameraListGetSize(spinCameraList hCameraList, size_t* pSize);
spinError spinCameraListGet(spinCameraList hCameraList, size_t index, spinCamera* phCamera);
spinError spinCameraListClear(spinCameraList hCameraList);
spinError spinCameraInit(spinCamera hCamera);
spinError spinCameraDeInit(spinCamera hCamera);
spinError spinCameraRelease(spinCamera hCamera);
spinError spinCameraGetNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap);
spinError spinCameraGetTLDeviceNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap);
spinError spinCameraBeginAcquisition(spinCamera hCamera);
spinError spinCameraEndAcquisition(spinCamera hCamera);
spinError spinCameraGetNextImageEx(spinCamera hCamera, uint64_t grabTimeout, spinImage* phImage);
spinError spinNodeMapGetNode(spinNodeMapHandle hNodeMap, const char* pName, spinNodeHandle* phNode);
spinError spinNodeIsAvailable(spinNodeHandle hNode, bool8_t* pbResult);
spinError spinNodeIsReadable(spinNodeHandle hNode, bool8_t* pbResult);
spinError spinNodeIsWritable(spinNodeHandle hNode, bool8_t* pbResult);
spinError spinNodeGetType(spinNodeHandle hNode, spinNodeType* pType);
spinError spinNodeGetName(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);
spinError spinNodeToString(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);
spinError spinCategoryGetNumFeatures(spinNodeHandle hCategoryNode, size_t* pValue);
spinError spinCategoryGetFeatureByIndex(spinNodeHandle hCategoryNode, size_t index,
                                        spinNodeHandle* phFeature);
spinError spinIntegerGetValue(spinNodeHandle hNode, int64_t* pValue);
spinError spinIntegerSetValue(spinNodeHandle hNode, int64_t value);
spinError spinIntegerGetMin(spinNodeHandle hNode, int64_t* pValue);
spinError spinIntegerGetMax(spinNodeHandle hNode, int64_t* pValue);
spinError spinFloatGetValue(spinNodeHandle hNode, double* pValue);
spinError spinFloatSetValue(spinNodeHandle hNode, double value);
spinError spinFloatGetMin(spinNodeHandle hNode, double* pValue);
spinError spinFloatGetMax(spinNodeHandle hNode, double* pValue);
spinError spinBooleanGetValue(spinNodeHandle hNode, bool8_t* pbValue);
spinError spinBooleanSetValue(spinNodeHandle hNode, bool8_t bValue);
spinError spinStringGetValue(spinNodeHandle hNode, char* pBuf, size_t* pBufLen);
spinError spinCommandExecute(spinNodeHandle hNode);
spinError spinEnumerationGetNumEntries(spinNodeHandle hEnumNode, size_t* pValue);
spinError spinEnumerationGetEntryByIndex(spinNodeHandle hEnumNode, size_t index,
                                         spinNodeHandle* phEntry);
spinError spinEnumerationGetEntryByName(spinNodeHandle hEnumNode, const char* pName,
                                        spinNodeHandle* phEntry);
spinError spinEnumerationGetCurrentEntry(spinNodeHandle hEnumNode, spinNodeHandle* phEntry);
spinError spinEnumerationSetIntValue(spinNodeHandle hEnumNode, int64_t value);
spinError spinEnumerationEntryGetIntValue(spinNodeHandle hEntry, int64_t* pValue);
spinError spinEnumerationEntryGetSymbolic(spinNodeHandle hEntry, char* pBuf, size_t* pBufLen);
spinError spinImageIsIncomplete(spinImage hImage, bool8_t* pbIsIncomplete);
spinError spinImageGetStatus(spinImage hImage, spinImageStatus* pStatus);
spinError spinImageGetWidth(spinImage hImage, size_t* pWidth);
spinError spinImageGetHeight(spinImage hImage, size_t* pHeight);
spinError spinImageGetBufferSize(spinImage hImage, size_t* pSize);
spinError spinImageGetData(spinImage hImage, void** ppData);
spinError spinImageRelease(spinImage hImage);
spinError spinImageGetFrameID(spinImage hImage, uint64_t* pFrameID);
spinError spinImageGetTimeStamp(spinImage hImage, uint64_t* pTimeStamp);

}  // extern "C"

#endif  // KS_SDK_NAMES_SPINNAKER_C_H
