// The Configuration Manager calls over the machine's device-node tree.
// A DEVINST names a node while it exists; a node that is removed and comes
// back under the same instance id gets the same DEVINST again.
#pragma once

#include "win32/registry.h"  // REG_SZ of the node properties
#include "win32/types.h"

using DEVINST = DWORD;
using CONFIGRET = DWORD;
using PNP_VETO_TYPE = DWORD;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_REMOVE_VETOED = 0x17;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
constexpr CONFIGRET CR_INVALID_PROPERTY = 0x35;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
constexpr ULONG CM_REENUMERATE_NORMAL = 0;
constexpr ULONG CM_SETUP_DEVNODE_RESET = 4;
constexpr ULONG CM_QUERY_REMOVE_UI_OK = 0;
constexpr ULONG CM_REMOVE_UI_OK = 0;
constexpr ULONG CM_DISABLE_POLITE = 0;

// Registry properties of a node (CM_Get_DevNode_Registry_PropertyA).
constexpr ULONG CM_DRP_DEVICEDESC = 0x01;
constexpr ULONG CM_DRP_HARDWAREID = 0x02;
constexpr ULONG CM_DRP_SERVICE = 0x05;
constexpr ULONG CM_DRP_CLASS = 0x08;
constexpr ULONG CM_DRP_CLASSGUID = 0x09;
constexpr ULONG CM_DRP_DRIVER = 0x0A;
constexpr ULONG CM_DRP_FRIENDLYNAME = 0x0D;

// Why a removal was refused.
constexpr PNP_VETO_TYPE PNP_VetoTypeUnknown = 0;
constexpr PNP_VETO_TYPE PNP_VetoOutstandingOpen = 5;
constexpr PNP_VETO_TYPE PNP_VetoDevice = 6;
constexpr PNP_VETO_TYPE PNP_VetoDriver = 7;

constexpr ULONG MAX_DEVICE_ID_LEN = 200;

// A null id locates the root of the tree. Ids are compared without case.
CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* instanceId, ULONG flags);
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG flags);
// length counts characters and must leave room for the terminating zero.
CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, ULONG length, ULONG flags);
// *length is the buffer's size in bytes on entry; on CR_SUCCESS and on
// CR_BUFFER_SMALL it is the size the value needs, its zero included.
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST node, ULONG property, ULONG* dataType,
                                            void* buffer, ULONG* length, ULONG flags);
CONFIGRET CM_Reenumerate_DevNode(DEVINST node, ULONG flags);
CONFIGRET CM_Setup_DevNode(DEVINST node, ULONG flags);

// The removal calls. Callers find them at run time in "setupapi.dll" (NT)
// or "cfgmgr32.dll" (9x) with GetProcAddress; these types are theirs.
using CM_Request_Device_EjectA_Fn = CONFIGRET (*)(DEVINST node, PNP_VETO_TYPE* vetoType,
                                                  char* vetoName, ULONG nameLength, ULONG flags);
using CM_Query_And_Remove_SubTreeA_Fn = CONFIGRET (*)(DEVINST node, PNP_VETO_TYPE* vetoType,
                                                      char* vetoName, ULONG nameLength,
                                                      ULONG flags);
using CM_Query_Remove_SubTree_Fn = CONFIGRET (*)(DEVINST node, ULONG flags);
using CM_Remove_SubTree_Fn = CONFIGRET (*)(DEVINST node, ULONG flags);
using CM_Disable_DevNode_Fn = CONFIGRET (*)(DEVINST node, ULONG flags);
using CM_Enable_DevNode_Fn = CONFIGRET (*)(DEVINST node, ULONG flags);
