// Shared test helpers: isolated user folders, temporary folders, a main-thread fixture on
// virtual time, and captured log lines.
#pragma once

#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

// A fresh folder under the test run's temporary root, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Writes `contents` to `name` inside the folder (creating folders on the way).
    std::filesystem::path write(const std::filesystem::path& name, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

// The root that HOME and the XDG folders point into for this test process.
const std::filesystem::path& isolatedRoot();

// Sets a ManualScheduler as the main scheduler for the test. At the end, an hour of virtual
// time passes so that sleeping tasks finish.
class MainThreadTest : public ::testing::Test {
protected:
    MainThreadTest();
    ~MainThreadTest() override;
    ManualScheduler scheduler;
};

// Collects what is logged while it lives.
class LogCapture {
public:
    LogCapture();
    std::vector<std::string> lines() const;  // "notice: text" / "error: text"
    bool contains(const std::string& line) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    Subscription subscription_;
};

std::string readFile(const std::filesystem::path& file);

// File permissions do not bind root. As root, this runs the current test once more in a new
// process as the user "nobody", records its failure here if it failed, and answers true; as
// any other user it answers false and the test goes on in this process:
//
//   if (test::ranAsNobody()) return;
bool ranAsNobody();

}  // namespace telvane::test
