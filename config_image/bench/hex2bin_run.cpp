// The whole process the benchmark times: Hex2Bin on one file, the image up
// to its highest address written out as objcopy -O binary would.
#include <cstdio>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "platform/text.h"
#include "win32/file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hex2bin_run IN.hex OUT.bin\n");
        return 2;
    }
    const std::u16string in = platform::WidenBytes(argv[1]);
    HANDLE file =
        CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<BYTE> image(0x40000);
    DWORD length = 0;
    std::string message;
    const BYTE ok = Hex2Bin(file, image.data(), &length, message);
    CloseHandle(file);
    if (!ok) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    const bool written = out && std::fwrite(image.data(), 1, length, out) == length;
    return out && std::fclose(out) == 0 && written ? 0 : 1;
}
