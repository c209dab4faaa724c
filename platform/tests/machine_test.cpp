// The machine model through the Win32-shaped calls on a hand-built tree:
// the Configuration Manager's walks and reads, removal with and without a
// veto and with entry points missing, the two-step interface detail, 9x.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/modules.h"
#include "platform/scsi.h"
#include "quiet_target.h"
#include "win32/windows.h"

namespace {

namespace machine = platform::machine;

using platform_test::QuietTarget;

constexpr const char* kUsbId = "USB\\VID_3E15&PID_0001\\SER1";
constexpr const char* kDiskId = "USBSTOR\\DISK&VEN_X&PROD_Y&REV_1\\SER1&0";
constexpr const char* kDiskPath =
    "\\\\?\\usbstor#disk&ven_x&prod_y&rev_1#ser1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        usb_ = machine::AddNode(
            machine::Root(),
            {kUsbId, {{CM_DRP_DEVICEDESC, "USB Device"}, {CM_DRP_DRIVER, "{usb}\\0001"}}});
        disk_ = machine::AddNode(usb_, {kDiskId, {{CM_DRP_DEVICEDESC, "X Y USB Device"}}});
        machine::AddInterface(
            disk_, GUID_DEVINTERFACE_DISK, kDiskPath,
            std::make_shared<platform::DiskEndpoint>(std::make_shared<QuietTarget>()));
        ASSERT_NE(usb_, 0u);
        ASSERT_NE(disk_, 0u);
    }
    void TearDown() override {
        machine::DeleteNode(usb_);
        platform::ResetModuleAbsence();
        machine::SetWindows9x(false);
    }
    DEVINST usb_ = 0, disk_ = 0;
};

std::string IdOf(DEVINST node) {
    char id[260] = {};
    return CM_Get_Device_IDA(node, id, sizeof id, 0) == CR_SUCCESS ? id : "(none)";
}

TEST_F(MachineTest, ConfigurationManagerWalksAndReads) {
    DEVINST root = 0, node = 0, other = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(root), machine::kRootId);
    ASSERT_EQ(CM_Locate_DevNodeA(&node, "usbstor\\disk&ven_x&prod_y&rev_1\\ser1&0", 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(node), kDiskId) << "ids come back in the tree's letter case";
    EXPECT_EQ(CM_Locate_DevNodeA(&other, "USB\\VID_0000&PID_0000\\NONE", 0), CR_NO_SUCH_DEVNODE);
    ASSERT_EQ(CM_Get_Parent(&other, node, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(other), kUsbId);
    EXPECT_EQ(CM_Get_Child(&other, node, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Sibling(&other, node, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Parent(&other, root, 0), CR_NO_SUCH_DEVNODE);

    char small[10];
    EXPECT_EQ(CM_Get_Device_IDA(node, small, sizeof small, 0), CR_BUFFER_SMALL);
    struct Case {
        DEVINST node;
        ULONG property;
        ULONG length;
        CONFIGRET result;
        ULONG lengthAfter;
        const char* text;
    } cases[] = {
        {usb_, CM_DRP_DRIVER, 200, CR_SUCCESS, 11, "{usb}\\0001"},
        {usb_, CM_DRP_DEVICEDESC, 200, CR_SUCCESS, 11, "USB Device"},
        {usb_, CM_DRP_DEVICEDESC, 5, CR_BUFFER_SMALL, 11, ""},
        {disk_, CM_DRP_DRIVER, 200, CR_NO_SUCH_VALUE, 200, ""},
        {disk_, 0, 200, CR_INVALID_PROPERTY, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        char buffer[200] = {};
        ULONG length = c.length;
        EXPECT_EQ(
            CM_Get_DevNode_Registry_PropertyA(c.node, c.property, nullptr, buffer, &length, 0),
            c.result);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_STREQ(buffer, c.text);
    }
}

// Removal as a caller that finds the entry points at run time does it: by
// eject request when CM_Query_And_Remove_SubTreeA is there too, else by
// query and remove; a veto shows in the result or in the veto name.
int RemoveAsLibraryDoes(DEVINST node, const char* module) {
    HMODULE m = LoadLibraryA(module);
    if (m == nullptr) {
        return 0;
    }
    auto queryAndRemove = GetProcAddress(m, "CM_Query_And_Remove_SubTreeA");
    auto eject = reinterpret_cast<CM_Request_Device_EjectA_Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "CM_Request_Device_EjectA")));
    auto query = reinterpret_cast<CM_Query_Remove_SubTree_Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "CM_Query_Remove_SubTree")));
    auto remove = reinterpret_cast<CM_Remove_SubTree_Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "CM_Remove_SubTree")));
    char vetoName[260] = {};
    PNP_VETO_TYPE vetoType = 0;
    CONFIGRET result = CR_FAILURE;
    if (queryAndRemove && eject) {
        result = eject(node, &vetoType, vetoName, 260, 0);
    } else if (query && remove) {
        result = query(node, 0);
        if (result == CR_SUCCESS) {
            result = remove(node, 0);
        }
    }
    FreeLibrary(m);
    return result == CR_SUCCESS && vetoName[0] == '\0';
}

TEST_F(MachineTest, RemovalHonoursVetoesAndMissingEntryPoints) {
    struct Case {
        const char* name;
        std::vector<const char*> absent;  // entry points of setupapi.dll
        std::optional<machine::Veto> veto;
        bool openHandle;
        bool moduleAbsent;
        int result;
    } cases[] = {
        {"Eject", {}, std::nullopt, false, false, 1},
        {"VetoInResult", {}, machine::Veto{PNP_VetoDevice, "App", true}, false, false, 0},
        {"VetoInNameOnly",
         {},
         machine::Veto{PNP_VetoDevice, "STORAGE\\Volume", false},
         false,
         false,
         0},
        {"OpenHandle", {}, std::nullopt, true, false, 0},
        {"NoQueryAndRemove", {"CM_Query_And_Remove_SubTreeA"}, std::nullopt, false, false, 1},
        {"NoQueryAndRemoveVetoed",
         {"CM_Query_And_Remove_SubTreeA"},
         machine::Veto{PNP_VetoDriver, "", true},
         false,
         false,
         0},
        {"NoRemovalEntries",
         {"CM_Query_And_Remove_SubTreeA", "CM_Remove_SubTree"},
         std::nullopt,
         false,
         false,
         0},
        {"NoModule", {}, std::nullopt, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const char* entry : c.absent) {
            platform::SetEntryPointAbsent("setupapi.dll", entry, true);
        }
        platform::SetModuleAbsent("setupapi.dll", c.moduleAbsent);
        machine::SetRemovalVeto(disk_, c.veto);
        HANDLE open = c.openHandle ? CreateFileA(kDiskPath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr)
                                   : INVALID_HANDLE_VALUE;
        EXPECT_EQ(RemoveAsLibraryDoes(usb_, "setupapi.dll"), c.result);
        DEVINST node = 0;
        bool gone = c.result == 1;
        EXPECT_EQ(CM_Locate_DevNodeA(&node, kDiskId, 0), gone ? CR_NO_SUCH_DEVNODE : CR_SUCCESS);
        EXPECT_EQ(CM_Locate_DevNodeA(&node, kUsbId, 0), gone ? CR_NO_SUCH_DEVNODE : CR_SUCCESS);
        EXPECT_EQ(CreateFileA(kDiskPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
                      INVALID_HANDLE_VALUE,
                  gone);
        if (open != INVALID_HANDLE_VALUE) {
            CloseHandle(open);
        }
    }
}

TEST_F(MachineTest, InterfaceDetailInTwoSteps) {
    HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = 28;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_DISK, 0, &data));
    EXPECT_TRUE(data.InterfaceClassGuid == GUID_DEVINTERFACE_DISK);

    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, 4 + std::strlen(kDiskPath) + 1);
    std::vector<char> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = 8;  // a 64-bit caller's size is refused
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    detail->cbSize = 5;
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required, nullptr, nullptr));
    EXPECT_STREQ(detail->DevicePath, kDiskPath);

    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_DISK, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));

    machine::SetClassListFailure(GUID_DEVINTERFACE_CDROM, true);
    EXPECT_EQ(SetupDiGetClassDevsA(&GUID_DEVINTERFACE_CDROM, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    machine::SetClassListFailure(GUID_DEVINTERFACE_CDROM, false);
}

TEST_F(MachineTest, DevicePathsOpenOnlyWhatExists) {
    HANDLE h = CreateFileA("\\\\.\\HCD7", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    h = CreateFileA(kDiskPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t shortRequest[4] = {};
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, shortRequest, 4, shortRequest, 4, &got,
                                 nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        DeviceIoControl(h, IOCTL_USB_GET_NODE_INFORMATION, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
}

// Interface paths open in any letter case, and only while their node is in
// the tree: one that goes takes its path with it, and the same path plugged
// again leads to the new device, not to the one that went.
TEST_F(MachineTest, AnInterfacePathLeadsToItsDeviceWhileItsNodeIsThere) {
    std::string upper = kDiskPath;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The error of a request the disk does not serve: a disk that is there
    // says it has no such function.
    auto answer = [](const std::string& path) -> DWORD {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return GetLastError();
        }
        DWORD got = 0;
        DeviceIoControl(h, IOCTL_USB_GET_NODE_INFORMATION, nullptr, 0, nullptr, 0, &got, nullptr);
        DWORD error = GetLastError();
        CloseHandle(h);
        return error;
    };
    EXPECT_EQ(answer(upper), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    machine::DeleteNode(disk_);
    EXPECT_EQ(answer(kDiskPath), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    disk_ = machine::AddNode(usb_, {kDiskId, {}});
    machine::AddInterface(
        disk_, GUID_DEVINTERFACE_DISK, kDiskPath,
        std::make_shared<platform::DiskEndpoint>(std::make_shared<QuietTarget>()));
    EXPECT_EQ(answer(kDiskPath), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(MachineTest, Windows9xMachine) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    machine::SetWindows9x(true);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&info));

    // Disable and enable, which only cfgmgr32.dll has.
    HMODULE m = LoadLibraryA("CFGMGR32.DLL");
    ASSERT_NE(m, nullptr);
    auto disable = reinterpret_cast<CM_Disable_DevNode_Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "CM_Disable_DevNode")));
    auto enable = reinterpret_cast<CM_Enable_DevNode_Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "CM_Enable_DevNode")));
    ASSERT_TRUE(disable && enable);
    HMODULE nt = LoadLibraryA("setupapi.dll");
    EXPECT_EQ(GetProcAddress(nt, "CM_Disable_DevNode"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(nt);

    DEVINST node = 0;
    ASSERT_EQ(disable(usb_, CM_DISABLE_POLITE), CR_SUCCESS);
    EXPECT_EQ(CM_Locate_DevNodeA(&node, kDiskId, 0), CR_NO_SUCH_DEVNODE);
    ASSERT_EQ(enable(usb_, 0), CR_SUCCESS);
    EXPECT_EQ(CM_Locate_DevNodeA(&node, kDiskId, 0), CR_SUCCESS);
    HANDLE h = CreateFileA(kDiskPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    FreeLibrary(m);
}

// The two kinds of callback the machine calls outside its lock: refresh
// hooks and device-change listeners. Once removed, none runs or starts: a
// removal, the first or a later one, waits for a call running on another
// thread, never for its own thread's (a callback may remove itself), and
// a callback removed by one called before it in the same round is not
// started.
struct CallbackKind {
    const char* name;
    std::function<int(std::function<void()>)> add;
    std::function<void(int)> remove;
    std::function<void()> run;
};

std::vector<CallbackKind> CallbackKinds() {
    return {
        {"refresh hook", [](std::function<void()> f) { return machine::AddRefreshHook(f); },
         machine::RemoveRefreshHook, machine::Refresh},
        {"device-change listener",
         [](std::function<void()> f) {
             return machine::AddDeviceChangeListener([f](const machine::DeviceChange&) { f(); });
         },
         machine::RemoveDeviceChangeListener,
         [] {
             machine::RaiseDeviceChange(
                 {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, GUID_DEVINTERFACE_DISK, "x", 0});
         }},
    };
}

void SpinUntil(const std::function<bool()>& done) {
    while (!done()) {
        std::this_thread::yield();
    }
}

TEST(MachineCallbackTest, OnceRemovedACallbackNeitherRunsNorStarts) {
    for (const CallbackKind& kind : CallbackKinds()) {
        SCOPED_TRACE(kind.name);
        {
            // Removed while its call runs on another thread, and removed
            // again from a third thread while the first removal waits:
            // neither removal returns before that call has ended, and the
            // callback's record goes with the call.
            std::mutex lock;
            std::vector<std::string> order;
            auto note = [&](const char* what) {
                std::lock_guard hold(lock);
                order.push_back(what);
            };
            std::atomic<bool> entered{false};
            std::atomic<bool> release{false};
            auto owned = std::make_shared<int>(0);  // what the callback's owner gave it
            const int id = kind.add([&, owned] {
                entered = true;
                while (!release) {
                    std::this_thread::yield();
                }
                note("call ended");
            });
            std::thread caller(kind.run);
            while (!entered) {
                std::this_thread::yield();
            }
            std::thread remover([&] {
                kind.remove(id);
                note("removed");
            });
            // Long enough for a removal that does not wait to return first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::thread again([&] {
                kind.remove(id);
                note("removed again");
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
            caller.join();
            remover.join();
            again.join();
            ASSERT_EQ(order.size(), 3u);
            EXPECT_EQ(order[0], "call ended");
            EXPECT_EQ(owned.use_count(), 1) << "the removed callback is still kept";
        }
        {
            // Removing itself from inside its call, twice, returns, and it
            // is gone.
            int calls = 0;
            int id = 0;
            id = kind.add([&] {
                ++calls;
                kind.remove(id);
                kind.remove(id);
            });
            kind.run();
            kind.run();
            EXPECT_EQ(calls, 1);
        }
        {
            // One removed by another called before it in the same round.
            int later = 0;
            int laterCalls = 0;
            const int first = kind.add([&] { kind.remove(later); });
            later = kind.add([&] { ++laterCalls; });
            kind.run();
            kind.remove(first);
            EXPECT_EQ(laterCalls, 0);
        }
    }
}

// Callbacks that remove themselves, or each other, from calls running on
// two threads at once: both removals return while the calls still run
// (each waiting for the other's call would never end), and a third,
// outside thread's removal still returns only once both calls have ended.
TEST(MachineCallbackTest, CallbacksRemovingThemselvesOrEachOtherOnTwoThreadsAtOnceReturn) {
    for (const CallbackKind& kind : CallbackKinds()) {
        for (const bool each : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (each ? ", each other" : ", itself"));
            std::mutex lock;
            std::vector<std::string> order;
            auto note = [&](const std::string& what) {
                std::lock_guard hold(lock);
                order.push_back(what);
            };
            std::atomic<int> entered{0};
            std::atomic<int> removed{0};
            std::atomic<bool> release{false};
            // Which of the two calling threads this is (1 or 2; 0 outside).
            static thread_local int role = 0;
            std::vector<int> ids;
            // A callback called on thread `on` (0: on both) that removes
            // callback `removes` once both calls have started.
            auto add = [&](int on, size_t removes) {
                ids.push_back(kind.add([&, on, removes] {
                    if (role == 0 || (on != 0 && role != on)) {
                        return;
                    }
                    ++entered;
                    SpinUntil([&] { return entered == 2; });
                    kind.remove(ids[removes]);
                    ++removed;
                    SpinUntil([&] { return release.load(); });
                    note("call ended");
                }));
            };
            if (each) {
                add(1, 1);
                add(2, 0);
            } else {
                add(0, 0);
            }
            std::thread first([&] {
                role = 1;
                kind.run();
            });
            std::thread second([&] {
                role = 2;
                kind.run();
            });
            // Each removal waiting for the other's call never returns: the
            // test says so instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (removed < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            if (removed < 2) {
                std::fprintf(stderr, "the two removals wait for each other for ever\n");
                std::_Exit(1);
            }
            std::thread outside([&] {
                for (int id : ids) {
                    kind.remove(id);
                }
                note("removed from outside");
            });
            // Long enough for a removal that does not wait to return first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
            first.join();
            second.join();
            outside.join();
            EXPECT_EQ(order, (std::vector<std::string>{"call ended", "call ended",
                                                       "removed from outside"}));
        }
    }
}

}  // namespace
