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
//   sync_helper pipe-socket NAME     prints the socket pipe NAME would be
//                                    bound at (PipeSocketPath)
//   sync_helper swap OUTSIDE         the writers after the state folder
//                                    was moved away and replaced by a
//                                    link to OUTSIDE
//   sync_helper swap-at-registry OUTSIDE   the same while the registry
//                                    opens, once its folder was judged
//   sync_helper swap-at-registry-step STEP OUTSIDE   the same at STEP
//   sync_helper refusal              prints the refused state folder's
//                                    text, or "accepted"
//   sync_helper registry-set SIZE [FILL]   sets a value of SIZE bytes (with
//                                    FILL, after a first small one, once
//                                    FILL has filled the disk); prints
//                                    the error and the registry's text
//   sync_helper moved-registry N OUTSIDE   moves the state folder away,
//                                    puts a link to OUTSIDE in its place,
//                                    reads the registry N times, then
//                                    moves the folder back and reads again
//   sync_helper swap-backup OUTSIDE  the backup's path after the state
//                                    folder was replaced by a link
//   sync_helper create PATH          makes a host file; prints the error
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/registry_control.h"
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
// outside in its place at step.
int SwapAtRegistry(const std::string& outside, const std::string& at) {
    std::string state;
    if (platform::StateDirectory(&state) != ERROR_SUCCESS) {
        return 2;
    }
    platform::SetStepHook([&](std::string_view step) {
        if (step == at) {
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

// Moves the state folder away and puts a link to outside in its place.
bool MoveStateAway(const std::string& state, const std::string& outside) {
    return std::rename(state.c_str(), (state + "-moved").c_str()) == 0 &&
           ::symlink(outside.c_str(), state.c_str()) == 0;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

LONG SetValue(size_t size) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tavrix Tests", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const std::string data(size, 'd');
    error = RegSetValueExA(key, "Big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
    if (error == ERROR_SUCCESS) {
        error = RegFlushKey(key);
    }
    RegCloseKey(key);
    return error;
}

int RegistrySet(size_t size, const char* fill) {
    LONG error = ERROR_SUCCESS;
    if (fill != nullptr) {
        if ((error = SetValue(16)) != ERROR_SUCCESS) {
            std::printf("first %ld\n", static_cast<long>(error));
            return 0;
        }
        const int fd = ::open(fill, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        static const char zeros[4096] = {};
        while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {
        }
        ::close(fd);
    }
    error = SetValue(size);
    std::printf("%ld\n%s\n", static_cast<long>(error), platform::RegistryErrorText(error).c_str());
    return 0;
}

LONG ReadRegistry() {
    HKEY key = nullptr;
    const LONG error = RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key);
    if (key != nullptr) {
        RegCloseKey(key);
    }
    return error;
}

int MovedRegistry(const std::string& outside, int reads) {
    std::string state;
    if (platform::StateDirectory(&state) != ERROR_SUCCESS || !MoveStateAway(state, outside)) {
        return 2;
    }
    LONG error = ReadRegistry();
    const int after = OpenDescriptors();
    for (int i = 1; i < reads; ++i) {
        if (ReadRegistry() != error) {
            return 3;
        }
    }
    std::printf("refused %ld descriptors %+d\n%s\n", static_cast<long>(error),
                OpenDescriptors() - after, platform::RegistryErrorText(error).c_str());
    if (::unlink(state.c_str()) != 0 ||
        std::rename((state + "-moved").c_str(), state.c_str()) != 0) {
        return 4;
    }
    std::printf("back %ld\n", static_cast<long>(SetValue(4)));
    return 0;
}

int SwapBackup(const std::string& outside) {
    std::string state;
    if (platform::StateDirectory(&state) != ERROR_SUCCESS || !MoveStateAway(state, outside)) {
        return 2;
    }
    std::printf("%s\n", platform::SaveNewStateFile("after", ".sdt", "after", 5).c_str());
    return 0;
}

int Create(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("%u\n", file == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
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
    if (command == "pipe-socket" && argc == 3) {
        std::printf("%s\n", platform::PipeSocketPath(argv[2]).c_str());
        return 0;
    }
    if (command == "swap" && argc == 3) {
        return Swap(argv[2]);
    }
    if (command == "swap-at-registry" && argc == 3) {
        return SwapAtRegistry(argv[2], "registry-folder-judged");
    }
    if (command == "swap-at-registry-step" && argc == 4) {
        return SwapAtRegistry(argv[3], argv[2]);
    }
    if (command == "refusal") {
        const std::string text = platform::StateDirectoryRefusal();
        std::printf("%s\n", text.empty() ? "accepted" : text.c_str());
        return 0;
    }
    if (command == "registry-set" && (argc == 3 || argc == 4)) {
        return RegistrySet(std::strtoul(argv[2], nullptr, 10), argc == 4 ? argv[3] : nullptr);
    }
    if (command == "moved-registry" && argc == 4) {
        return MovedRegistry(argv[3], std::atoi(argv[2]));
    }
    if (command == "swap-backup" && argc == 3) {
        return SwapBackup(argv[2]);
    }
    if (command == "create" && argc == 3) {
        return Create(argv[2]);
    }
    if (command == "writers") {
        Writers();
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: sync_helper hold NAME | count NAME FILE N | make NAME [ERRNO] | state | writers | "
        "... (listed in sync_helper.cpp)\n");
    return 1;
}
