// The registry failure box.
#include "widgets/registry_failure.h"

#include <string>

#include "platform/registry_control.h"
#include "platform/text.h"
#include "win32/message_box.h"

namespace station {

// Joins what failed and the text for the error code with a line break, widens them as one string
// and shows it in a stop box with only an OK button.
void TellRegistryFailure(HWND owner, const char16_t* caption, const char* what, LONG error) {
    const std::u16string text =
        platform::WidenBytes(std::string(what) + "\r\n" + platform::RegistryErrorText(error));
    MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONSTOP);
}

}  // namespace station
