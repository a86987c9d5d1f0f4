/*
 * Tests StateDir and Logger. StateDir chooses a base folder from environment variables, moves
 * VORLA/Holdrane to VORLA/Plenmark the first time root() is called, and creates its folder with
 * owner-only rights only when ensure() is called. Logger writes each formatted line to
 * vorla_plenmark.log with a timestamp and tag. It keeps the last 400 lines in memory for the GUI,
 * even when the file cannot be written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/files.h"
#include "frame/logger.h"
#include "frame/build_info.h"
#include "frame/state_dir.h"
#include "support/temp_dir.h"

using namespace vorla;
namespace fs = std::filesystem;

namespace {
}  // namespace

TEST(StateDir, BaseFollowsTheEnvironment) {
    platform::FixedEnvironment env;
    // With no variables set, the base falls back to the current directory.
    EXPECT_EQ(StateDir::baseFromEnvironment(env), fs::path("."));
    env.variables["HOME"] = "/home/ana";
    // HOME alone gives HOME/.config, and this is checked on non-Windows builds only.
    if (!isWindowsBuild) EXPECT_EQ(StateDir::baseFromEnvironment(env), fs::path("/home/ana/.config"));
    env.variables["AppData"] = "/roaming";
    // A non-empty AppData takes precedence over HOME on every build.
    EXPECT_EQ(StateDir::baseFromEnvironment(env), fs::path("/roaming"));
    env.variables["AppData"] = "";
    env.variables["XDG_CONFIG_HOME"] = "/xdg";
    // An empty AppData counts as unset, and XDG_CONFIG_HOME then beats HOME/.config.
    if (!isWindowsBuild) EXPECT_EQ(StateDir::baseFromEnvironment(env), fs::path("/xdg"));
}

TEST(StateDir, FormerFolderMovesOnceAndNeverOverCurrent) {
    test::TempDir tmp;
    StateDir dir(tmp.path());
    fs::create_directories(tmp.path() / "VORLA" / "Holdrane");
    std::ofstream(tmp.path() / "VORLA" / "Holdrane" / "pairing.json") << "{}";

    // The move happens inside root() itself, so the pairing file already sits under Plenmark after
    // this call.
    EXPECT_EQ(dir.root(), tmp.path() / "VORLA" / "Plenmark");
    EXPECT_TRUE(fs::exists(tmp.path() / "VORLA" / "Plenmark" / "pairing.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "VORLA" / "Holdrane"));
    // A repeated call returns the same path and moves nothing more.
    EXPECT_EQ(dir.root(), tmp.path() / "VORLA" / "Plenmark");

    // Both present: the current one wins and the former stays alone.
    fs::create_directories(tmp.path() / "VORLA" / "Holdrane");
    // With both folders present, nothing is merged; the former folder is left untouched.
    EXPECT_EQ(dir.root(), tmp.path() / "VORLA" / "Plenmark");
    EXPECT_TRUE(fs::exists(tmp.path() / "VORLA" / "Holdrane"));
}

TEST(StateDir, RootCreatesNothingEnsureCreatesPrivateFolder) {
    test::TempDir tmp;
    StateDir dir(tmp.path() / "base");
    // root() only computes the path; the folder appears only after ensure().
    EXPECT_FALSE(fs::exists(dir.root()));
    ASSERT_TRUE(dir.ensure());
    EXPECT_TRUE(fs::is_directory(dir.root()));
    if (!isWindowsBuild) {
        auto perms = fs::status(dir.root()).permissions();
        // Masked to the permission bits, the folder must be exactly owner read, write and execute.
        EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    }
}

TEST(Logger, LineFormatFileAndRing) {
    test::TempDir tmp;
    StateDir dir(tmp.path());
    Logger log(dir, nullptr);
    // The ring is an empty optional until the first line is logged.
    EXPECT_FALSE(log.guiLogs().has_value());

    log.logf("VORLAKEY DETECTED key=%s file=%q volume=%q trusted=%t", "VORLA-K-000001", "Jean-VORLA-K-000001.vorla",
             "E:\\", false);
    std::string file = test::readFile(dir.file("vorla_plenmark.log"));
    std::regex shape(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[VORLA PLENMARK\] VORLAKEY DETECTED key=VORLA-K-000001 file="Jean-VORLA-K-000001.vorla" volume="E:\\\\" trusted=false\n)");
    EXPECT_TRUE(std::regex_match(file, shape)) << file;
    if (!isWindowsBuild) {
        auto perms = fs::status(dir.file("vorla_plenmark.log")).permissions();
        // The log file is owner read and write only.
        EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }

    for (int i = 2; i <= 401; ++i) log.logf("LINE %d", i);
    auto ring = log.guiLogs();
    ASSERT_TRUE(ring.has_value());
    ASSERT_EQ(ring->size(), 400u);
    EXPECT_TRUE(ring->front().ends_with("] LINE 2"));
    EXPECT_TRUE(ring->back().ends_with("] LINE 401"));
}

TEST(Logger, KeepsRingWhenFileCannotBeWritten) {
    test::TempDir tmp;
    std::ofstream(tmp.path() / "blocker") << "x";  // a file where the folder should be
    StateDir dir(tmp.path() / "blocker");
    Logger log(dir, nullptr);
    // Folder creation fails because of the blocker file, yet the line must still reach the
    // in-memory ring.
    log.logf("SHUTDOWN REQUESTED");
    ASSERT_TRUE(log.guiLogs().has_value());
    EXPECT_EQ(log.guiLogs()->size(), 1u);
}
