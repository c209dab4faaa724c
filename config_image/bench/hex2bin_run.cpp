// The whole process the benchmark times: Hex2Bin on one file, the image up
// to its highest address written out as objcopy -O binary would.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    // Zeroed as objcopy fills gaps, by fresh pages: only those the records
    // reach are ever touched.
    std::unique_ptr<BYTE, decltype(&std::free)> image(static_cast<BYTE*>(std::calloc(0x40000, 1)),
                                                      &std::free);
    if (!image) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    DWORD length = 0;
    std::string message;
    const BYTE ok = Hex2Bin(file, image.get(), &length, message);
    CloseHandle(file);
    if (!ok) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    // As objcopy does: the old output goes and a new file takes its name.
    // Truncating it in place instead makes ext4 write it out on close.
    struct stat old {};
    if (::stat(argv[2], &old) == 0 && S_ISREG(old.st_mode)) {
        ::unlink(argv[2]);
    }
    FILE* out = std::fopen(argv[2], "wb");
    const bool written = out && std::fwrite(image.get(), 1, length, out) == length;
    return out && std::fclose(out) == 0 && written ? 0 : 1;
}
