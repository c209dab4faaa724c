// A second process for the named-object tests.
//   sync_helper hold NAME            takes the named mutex, prints "held",
//                                    and waits to be killed
//   sync_helper claim NAME           makes the named mutex owned, or takes
//                                    it when free or abandoned, as the
//                                    station's claim does; prints "owner"
//                                    or "refused" and waits to be killed
//   sync_helper count NAME FILE N    N times, under the named mutex, adds
//                                    one to the decimal number in FILE
//   sync_helper make NAME [ERRNO]    makes the named mutex and prints the
//                                    last error (0 when it was made, 183
//                                    when it was there already); with
//                                    ERRNO, on a disk that makes nothing
//                                    new (SetObjectFileFault) from the start
//   sync_helper state                prints the state folder, or "refused"
//                                    and the error
//   sync_helper writers              prints what each writer of the state
//                                    folder answers: the registry, a named
//                                    mutex, a pipe in its folder and one
//                                    whose socket goes under /tmp (the
//                                    error), a volume (its folder), a
//                                    backup file ("made" or "none")
//   sync_helper swap OUTSIDE         the writers after the state folder
//                                    was moved away and replaced by a
//                                    link to OUTSIDE
//   sync_helper swap-at-registry OUTSIDE   the same while the registry
//                                    opens, once its folder was judged
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/step_hook.h"
#include "platform/test_files.h"
#include "platform/volume.h"
#include "platform/wait_faults.h"
#include "win32/windows.h"

namespace {

int Hold(const char* name) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
        return 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

int Claim(const char* name) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    if (mutex == nullptr) {
        return 2;
    }
    bool owner = GetLastError() != ERROR_ALREADY_EXISTS;
    if (!owner) {
        const DWORD waited = WaitForSingleObject(mutex, 0);
        owner = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    std::printf(owner ? "owner\n" : "refused\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

int Count(const char* name, const char* path, int rounds) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return 2;
    }
    for (int i = 0; i < rounds; ++i) {
        if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
            return 3;
        }
        long value = 0;
        {
            std::ifstream in(path);
            in >> value;
        }
        std::ofstream(path, std::ios::trunc) << value + 1;
        if (!ReleaseMutex(mutex)) {
            return 4;
        }
    }
    CloseHandle(mutex);
    return 0;
}

void Writers() {
    HKEY key = nullptr;
    std::printf("registry %ld\n", static_cast<long>(RegCreateKeyExA(
                                      HKEY_CURRENT_USER, "Software\\Tavrix Tests", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr)));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Writer");
    std::printf("mutex %u\n", mutex ? 0u : static_cast<unsigned>(GetLastError()));
    for (const std::string& name : {std::string("Writer"), std::string(80, 'w')}) {
        DWORD error = ERROR_SUCCESS;
        auto listener = platform::PipeListener::Create(name, &error);
        std::printf("%s %u\n", name.size() < 80 ? "pipe" : "long-pipe",
                    static_cast<unsigned>(error));
    }
    const platform::Volume volume("volumes/writer", 1 << 20, {}, 1);
    std::printf("volume %s\n", volume.Root().c_str());
    const std::string backup = platform::SaveNewStateFile("writer", ".sdt", "backup", 6);
    std::printf("backup %s\n", backup.empty() ? "none" : "made");
}

// Uses the state folder's writers, then moves the folder away, puts a link
// to outside in its place, and uses them again.
int Swap(const std::string& outside) {
    std::string state;
    if (platform::StateDirectory(&state) != ERROR_SUCCESS) {
        return 2;
    }
    HANDLE before = CreateMutexA(nullptr, FALSE, "Before");
    const platform::Volume volume("volumes/writer", 1 << 20, {}, 1);
    DWORD error = ERROR_SUCCESS;
    auto listener = platform::PipeListener::Create("Before", &error);
    if (before == nullptr || listener == nullptr ||
        std::rename(state.c_str(), (state + "-moved").c_str()) != 0 ||
        ::symlink(outside.c_str(), state.c_str()) != 0) {
        return 3;
    }
    // As another user would plant it (root may say so).
    if (::geteuid() == 0 &&
        ::lchown(state.c_str(), platform::kStrangerUid, platform::kStrangerUid) != 0) {
        return 4;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "After");
    std::printf("mutex %u\n", mutex ? 0u : static_cast<unsigned>(GetLastError()));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "AfterEvent");
    std::printf("event %u\n", event ? 0u : static_cast<unsigned>(GetLastError()));
    auto after = platform::PipeListener::Create("After", &error);
    std::printf("pipe %u\n", after ? 0u : static_cast<unsigned>(error));
    std::ofstream(volume.Root() + "/after.bin") << "after";
    const std::string backup = platform::SaveNewStateFile("after", ".sdt", "after", 5);
    std::printf("backup %s\n", backup.empty() ? "none" : "made");
    HKEY key = nullptr;
    std::printf("registry %ld\n", static_cast<long>(RegCreateKeyExA(
                                      HKEY_CURRENT_USER, "Software\\Tavrix Tests", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr)));
    return 0;
}

// Opens the registry, moving the state folder away and putting a link to
// outside in its place once the registry's folder was judged.
int SwapAtRegistry(const std::string& outside) {
    std::string state;
    if (platform::StateDirectory(&state) != ERROR_SUCCESS) {
        return 2;
    }
    platform::SetStepHook([&](std::string_view step) {
        if (step == "registry-folder-judged") {
            std::rename(state.c_str(), (state + "-moved").c_str());
            ::symlink(outside.c_str(), state.c_str());
        }
    });
    HKEY key = nullptr;
    std::printf("registry %ld\n", static_cast<long>(RegCreateKeyExA(
                                      HKEY_CURRENT_USER, "Software\\Tavrix Tests", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "claim" && argc == 3) {
        return Claim(argv[2]);
    }
    if (command == "hold" && argc == 3) {
        return Hold(argv[2]);
    }
    if (command == "count" && argc == 5) {
        return Count(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (command == "make" && (argc == 3 || argc == 4)) {
        if (argc == 4) {
            platform::SetObjectFileFault(std::atoi(argv[3]));
        }
        CreateMutexA(nullptr, FALSE, argv[2]);
        std::printf("%u\n", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    if (command == "state") {
        std::string folder;
        if (DWORD error = platform::StateDirectory(&folder)) {
            std::printf("refused %u\n", static_cast<unsigned>(error));
        } else {
            std::printf("%s\n", folder.c_str());
        }
        return 0;
    }
    if (command == "swap" && argc == 3) {
        return Swap(argv[2]);
    }
    if (command == "swap-at-registry" && argc == 3) {
        return SwapAtRegistry(argv[2]);
    }
    if (command == "writers") {
        Writers();
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: sync_helper hold NAME | count NAME FILE N | make NAME [ERRNO] | state | writers\n");
    return 1;
}
