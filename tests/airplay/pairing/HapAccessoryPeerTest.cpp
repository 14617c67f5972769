// Pairing with a peer nobody here wrote: a HomeKit accessory served by hap-nodejs on loopback
// (tests/peers). Pair-setup with its setup code, pair-verify, then one request over the
// encrypted framing, all as HomeKit accessories speak them (strict HTTP/1.1).
#include "airplay/pairing/HapPairing.h"

#include "common/TestSupport.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace telvane::pairing {
namespace {

namespace fs = std::filesystem;

constexpr const char* setupCode = "031-45-154";
const fs::path peers = TELVANE_TEST_PEERS;

std::optional<fs::path> onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        fs::path candidate = fs::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The accessory process, killed when the object goes. Empty reason: it listens on port().
class Accessory {
public:
    Accessory(const fs::path& node, const fs::path& storage)
    {
        thread_ = std::jthread([this, node, storage](std::stop_token stop) {
            Process::Options options{node, {(peers / "hap-accessory.js").string(), storage.string(), setupCode}};
            options.workingFolder = peers;
            options.stop = stop;
            options.killAfter = 2;
            options.onOutputLine = [this](const std::string& line) {
                std::lock_guard guard(lock_);
                if (line.rfind("listening ", 0) == 0)
                    port_ = std::stoi(line.substr(10));
                changed_.notify_all();
            };
            options.onErrorLine = [this](const std::string& line) {
                std::lock_guard guard(lock_);
                errors_ += line + "\n";
            };
            Process::run(options);
            std::lock_guard guard(lock_);
            ended_ = true;
            changed_.notify_all();
        });
    }

    // Waits for the accessory to listen; false (with what it said) when it ended first.
    bool waitListening(std::string& why)
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return port_ > 0 || ended_; });
        why = ended_ ? "the accessory ended: " + errors_ : "the accessory did not listen within 30 s: " + errors_;
        return port_ > 0;
    }
    int port() const
    {
        std::lock_guard guard(lock_);
        return port_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int port_ = 0;
    bool ended_ = false;
    std::string errors_;
    std::jthread thread_;  // last: it stops (and the process ends) before the rest goes
};

TEST(HapAccessoryPeer, PairsVerifiesAndTalksEncrypted)
{
    auto node = onPath("node");
    if (!node)
        GTEST_SKIP() << "node is not installed (scripts/setup installs it with the test peers)";
    if (!fs::exists(peers / "node_modules" / "hap-nodejs" / "package.json"))
        GTEST_SKIP() << "hap-nodejs is not installed in " << peers.string() << " (scripts/setup runs npm ci there)";

    test::TempDir storage;
    Accessory accessory(*node, storage.path());
    std::string why;
    ASSERT_TRUE(accessory.waitListening(why)) << why;

    auto code = Hap::normalizeSetupCode("03145154");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, setupCode);
    Endpoint endpoint{"127.0.0.1", accessory.port(), "CC:22:3D:E3:CE:F6", "Telvane Test Lamp"};

    // An accessory has no PIN to show: pair-setup starts at M1 with the printed setup code.
    Credentials credentials;
    {
        auto c = Connection::open("127.0.0.1", accessory.port(), 5);
        credentials = Hap::setup(*c, *code, endpoint, Hap::Peer::accessory());
    }
    EXPECT_TRUE(credentials.complete());
    EXPECT_EQ(credentials.receiverPairingId, "CC:22:3D:E3:CE:F6");

    auto c = Connection::open("127.0.0.1", accessory.port(), 5);
    Bytes shared = Hap::verify(*c, credentials, Hap::Peer::accessory());
    c->encrypt(ControlKeys::control(shared));
    HttpMessage request;
    request.method = "GET";
    request.target = "/accessories";
    HttpMessage answer = c->exchange(request, 10);
    EXPECT_EQ(answer.status, 200);
    const std::string& body = answer.body;
    EXPECT_NE(body.find("\"accessories\""), std::string::npos) << body.substr(0, 200);
    EXPECT_NE(body.find("Telvane Test Lamp"), std::string::npos) << body.substr(0, 200);

    // A second controller with a wrong code is refused as HomeKit refuses it: the accessory is
    // paired already, so it answers Unavailable.
    auto other = Connection::open("127.0.0.1", accessory.port(), 5);
    try {
        Hap::setup(*other, "111-11-111", endpoint, Hap::Peer::accessory());
        ADD_FAILURE() << "a paired accessory accepted a second pair-setup";
    } catch (const PairingError& e) {
        EXPECT_EQ(e.kind(), PairingError::Kind::unavailable) << e.what();
    }
}

TEST(HapAccessoryPeer, WrongSetupCodeIsAWrongPin)
{
    auto node = onPath("node");
    if (!node || !fs::exists(peers / "node_modules" / "hap-nodejs" / "package.json"))
        GTEST_SKIP() << "node or hap-nodejs is not installed (scripts/setup installs them)";
    test::TempDir storage;
    Accessory accessory(*node, storage.path());
    std::string why;
    ASSERT_TRUE(accessory.waitListening(why)) << why;
    Endpoint endpoint{"127.0.0.1", accessory.port(), "CC:22:3D:E3:CE:F6", "Telvane Test Lamp"};
    auto c = Connection::open("127.0.0.1", accessory.port(), 5);
    try {
        Hap::setup(*c, "111-11-111", endpoint, Hap::Peer::accessory());
        FAIL() << "pair-setup passed with a wrong setup code";
    } catch (const PairingError& e) {
        EXPECT_EQ(e.kind(), PairingError::Kind::wrongPin) << e.what();
    }
}

TEST(HapSetupCode, Forms)
{
    struct Case {
        const char* text;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"031-45-154", "031-45-154"},
        {"03145154", "031-45-154"},
        {" 031-45-154\n", "031-45-154"},
        {"031 45 154", "031-45-154"},
        {"0314515", std::nullopt},
        {"031-45-1544", std::nullopt},
        {"031-4a-154", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Hap::normalizeSetupCode(c.text), c.code);
    }
}

}  // namespace
}  // namespace telvane::pairing
