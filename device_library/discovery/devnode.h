// Configuration Manager wrappers: relatives of a node, removal with its
// subtree, restart (Windows 9x), reset and the whole-tree rescan. Each
// returns 1 for success and 0 for failure.
#pragma once

#include "win32/cfgmgr.h"

namespace zorvex {

int RemoveDevNodeSubTree(DEVINST node);
int RestartDevNode(DEVINST node);
int GetDevNodeRelative(unsigned mode, const char* instanceId, DEVINST* node);
int RescanDevNodes();
// Modes: 1 parent, 2 sibling, 3 child, 4 remove, 5 restart, 6 own id,
// 8 reset, 9 rescan. The buffer holds 260 characters.
int DevNodeAction(unsigned mode, char* instanceId);

}  // namespace zorvex
