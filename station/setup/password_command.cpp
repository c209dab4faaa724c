// The password command's reading of the terminal or of a line.
#include "setup/password_command.h"

#include <termios.h>
#include <unistd.h>

#include <QString>
#include <optional>
#include <string>

#include "platform/registry_control.h"
#include "setup/engineer_password.h"
#include "win32/error.h"

namespace station {
namespace {

// One line from input without its line end; nothing at the end of input
// before any character.
std::optional<std::string> ReadLine(int input) {
    std::string line;
    char c = 0;
    ssize_t got = 0;
    while ((got = read(input, &c, 1)) == 1 && c != '\n') {
        line.push_back(c);
    }
    if (got != 1 && line.empty()) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// A line typed at the terminal with its echo off (restored after).
// The echo goes off before the prompt shows: turning it off discards what
// was typed ahead, so a line typed in answer to the prompt is never lost.
std::optional<std::string> ReadHidden(int input, std::FILE* messages, const char* prompt) {
    termios saved{};
    tcgetattr(input, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(input, TCSAFLUSH, &quiet);
    std::fputs(prompt, messages);
    std::fflush(messages);
    std::optional<std::string> line = ReadLine(input);
    tcsetattr(input, TCSAFLUSH, &saved);
    return line;
}

}  // namespace

int SetEngineerPasswordFromInput(int input, std::FILE* messages) {
    std::optional<std::string> password;
    if (isatty(input)) {
        password = ReadHidden(input, messages, "New engineer password: ");
        const std::optional<std::string> again =
            password ? ReadHidden(input, messages, "The same again: ") : std::nullopt;
        if (password && again != password) {
            std::fputs("The two entries differ; the password is unchanged.\n", messages);
            return 1;
        }
    } else {
        password = ReadLine(input);
    }
    if (!password || password->empty()) {
        std::fputs("No password given; the password is unchanged.\n", messages);
        return 1;
    }
    if (!SetEngineerPassword(QString::fromStdString(*password))) {
        // Whether the old one stands depends on whether it can be read.
        LONG error = ERROR_SUCCESS;
        if (CheckEngineerPassword(QString(), &error) == PasswordCheck::kBadSetting) {
            std::fprintf(messages,
                         "The password could not be stored, and no engineer password is "
                         "accepted until the registry is mended.\n%s\n",
                         platform::RegistryErrorText(error).c_str());
        } else {
            std::fputs("The password could not be stored; the old one stands.\n", messages);
        }
        return 1;
    }
    std::fputs("The engineer password is set.\n", messages);
    return 0;
}

}  // namespace station
