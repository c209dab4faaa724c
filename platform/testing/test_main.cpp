// The main of every test program. Each run gets a fresh state directory of
// its own (registry database, named objects, pipes) below the one CTest
// names, so parallel runs never share one, and directories left behind by
// runs that were killed are swept away before anything reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A run's directory is named "r" and its process id.
void SweepDeadRuns(const fs::path& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != 'r' ||
            name.find_first_not_of("0123456789", 1) != std::string::npos) {
            continue;
        }
        pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + 1, nullptr, 10));
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The folders a test makes for its own registry are closed to others,
    // as the platform requires of a folder a setting names.
    umask(077);
    const char* given = std::getenv("TAVRIX_STATE_DIR");
    fs::path base = given && *given ? fs::path(given) : fs::temp_directory_path() / "tavrix-test";
    std::error_code ec;
    fs::create_directories(base, ec);
    SweepDeadRuns(base);
    fs::path mine = base / ("r" + std::to_string(getpid()));
    fs::remove_all(mine, ec);  // a dead run that had this process id
    fs::create_directories(mine, ec);
    setenv("TAVRIX_STATE_DIR", mine.c_str(), 1);
    // Settings of the developer's shell must not lead a test elsewhere.
    for (const char* variable : {"TAVRIX_REGISTRY_DB", "TAVRIX_OBJECT_DIR", "TAVRIX_PIPE_DIR"}) {
        unsetenv(variable);
    }

    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    fs::remove_all(mine, ec);
    if (base.filename() == mine.filename()) {
        fs::remove_all(base, ec);  // the launcher's folder, named after this process it became
    }
    return result;
}
