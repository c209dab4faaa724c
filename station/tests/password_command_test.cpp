// `TavrixMFG --set-engineer-password` run as a program, its standard input
// a pipe: one line sets the password, after which the factory password is
// refused; an empty line changes nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry_volatile.h"
#include "setup/engineer_password.h"
#include "setup/password_command.h"
#include "station_testing.h"

namespace {

// Runs the program with input on its standard input; its exit status.
int RunSetPassword(const std::string& input) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    platform::CloseRegistryDatabase();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], STDIN_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(TAVRIX_MFG_PATH, "TavrixMFG", "--set-engineer-password", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[0]);
    const ssize_t written = write(pipeFds[1], input.data(), input.size());
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return written == static_cast<ssize_t>(input.size()) && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                              : -1;
}

// The program and the test on one registry file, named outright: the
// state folder a process takes is fixed before the test's main runs.
// Runs the program on a terminal, typing each line after its prompt; what
// the terminal showed goes to *shown. Its exit status.
int RunSetPasswordOnTerminal(const std::vector<std::string>& lines, std::string* shown) {
    platform::CloseRegistryDatabase();
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(TAVRIX_MFG_PATH, "TavrixMFG", "--set-engineer-password", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Reads what the terminal shows until text appears (or the program ends).
    auto readUntil = [&](const std::string& text) {
        while (shown->find(text) == std::string::npos) {
            pollfd ready{terminal, POLLIN, 0};
            char buffer[256];
            ssize_t got = 0;
            if (poll(&ready, 1, 10000) <= 0 || (got = read(terminal, buffer, sizeof buffer)) <= 0) {
                return;
            }
            shown->append(buffer, static_cast<size_t>(got));
        }
    };
    const char* const prompts[] = {"password: ", "again: "};
    for (size_t i = 0; i < lines.size() && i < 2; ++i) {
        readUntil(prompts[i]);
        const std::string typed = lines[i] + "\n";
        if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
            break;
        }
    }
    readUntil("\n.");    // never there: reads to the end, or to 10 s of silence
    kill(pid, SIGKILL);  // a program still waiting for a line fails, never hangs the test
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PasswordCommandTest : public station_testing::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        setenv("TAVRIX_REGISTRY_DB", Path("registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
    }
    void TearDown() override {
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
        StationTest::TearDown();
    }
};

TEST_F(PasswordCommandTest, OneLineFromAPipeSetsThePasswordAndRetiresTheFactoryOne) {
    EXPECT_EQ(RunSetPassword("\n"), 1);
    EXPECT_EQ(RunSetPassword(""), 1);
    EXPECT_EQ(station::CheckEngineerPassword("vakur"), station::PasswordCheck::kMatch);

    ASSERT_EQ(RunSetPassword("Bench 7 key\r\nignored\n"), 0);
    EXPECT_EQ(station::CheckEngineerPassword("Bench 7 key"), station::PasswordCheck::kMatch);
    EXPECT_EQ(station::CheckEngineerPassword("vakur"), station::PasswordCheck::kMismatch);
    EXPECT_EQ(station::CheckEngineerPassword("ignored"), station::PasswordCheck::kMismatch);
}

TEST_F(PasswordCommandTest, OnATerminalThePasswordIsAskedTwiceWithoutEcho) {
    std::string shown;
    EXPECT_EQ(RunSetPasswordOnTerminal({"Left-1", "Right-2"}, &shown), 1);
    EXPECT_NE(shown.find("The two entries differ"), std::string::npos) << shown;
    EXPECT_EQ(station::CheckEngineerPassword("vakur"), station::PasswordCheck::kMatch);

    shown.clear();
    EXPECT_EQ(RunSetPasswordOnTerminal({"Same-3", "Same-3"}, &shown), 0);
    EXPECT_EQ(shown.find("Same-3"), std::string::npos) << shown;  // never echoed
    EXPECT_NE(shown.find("The same again: "), std::string::npos) << shown;
    EXPECT_EQ(station::CheckEngineerPassword("Same-3"), station::PasswordCheck::kMatch);
}

// A registry that cannot be read stores no password and accepts none: the
// command says what is wrong with it, never that the old password stands.
TEST_F(PasswordCommandTest, ADamagedRegistryIsNamedAndNoOldPasswordIsSaidToStand) {
    ASSERT_TRUE(station::SetEngineerPassword("Old-1"));
    platform::CloseRegistryDatabase();
    const std::string database = Path("registry.db");
    for (const char* end : {"-wal", "-shm"}) {
        std::filesystem::remove(database + end);
    }
    std::ofstream(database, std::ios::trunc) << std::string(4096, 'x');

    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "New-2\n", 6), 6);
    close(input[1]);
    char* said = nullptr;
    size_t saidSize = 0;
    std::FILE* messages = open_memstream(&said, &saidSize);
    EXPECT_EQ(station::SetEngineerPasswordFromInput(input[0], messages), 1);
    std::fclose(messages);
    close(input[0]);
    const std::string text(said, saidSize);
    std::free(said);
    EXPECT_NE(text.find("The registry database " + database + " is damaged"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("the old one stands"), std::string::npos) << text;
}

}  // namespace
