// The format library "fmifs.dll", emulated: FormatEx gives the volume at a
// drive letter a new file system (name, label, cluster size, serial, an
// empty root) and reports progress through its callback as the Windows
// library does; EnableVolumeCompression compresses NTFS volumes. Tests
// script the callbacks and the outcome, and read what was asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

namespace emulator {

// Adds "fmifs.dll" to the module table (again: no change). The bench does
// it; tests without a bench call it themselves.
void RegisterFormatLibrary();

struct FormatStep {
    DWORD command;
    DWORD percent = 0;  // the info of FORMAT_PROGRESS
};

struct FormatScript {
    // The callbacks before the end; empty: those the library usually makes
    // (a full format reports 0 to 100 percent, then the structures).
    std::vector<FormatStep> steps;
    // The end's success flag. A failed format leaves the volume as it was.
    bool succeeds = true;
};
// The script of the formats that follow; nullopt: the usual behaviour.
void SetFormatScript(std::optional<FormatScript> script);

struct FormatCall {
    std::string root;
    DWORD media;
    std::string fileSystem;
    std::string label;
    bool quick;
    DWORD clusterSize;
};
// The formats asked for so far, and the roots given to
// EnableVolumeCompression with their setting.
std::vector<FormatCall> FormatCalls();
std::vector<std::pair<std::string, USHORT>> CompressionCalls();
// Forgets the calls and the script.
void ResetFormatLibrary();

}  // namespace emulator
