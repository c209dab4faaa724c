// Build-time tool: writes the sample configuration image that comes with
// the station (a default image of the default chip model), so a person
// starting the station has an .eep file to load. Usage: make_sample_eep OUT
#include <cstdio>
#include <string>

#include "config_image/ceep.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_eep OUTPUT.eep\n");
        return 2;
    }
    CEEP image;
    const std::u16string path = platform::WideFromHostPath(argv[1]);
    if (image.SaveEepFile(path.c_str()) != 1) {
        std::fprintf(stderr, "make_sample_eep: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
