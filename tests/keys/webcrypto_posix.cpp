// Key files against the browser's side: Node's WebCrypto opens what the agent seals,
// and the agent opens what the web application builds; signatures cross over.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "keys/portable_format.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;

// Holds one child run: status is its exit code, or -1 when popen fails or the child did not exit
// normally; lines are its merged stdout and stderr, each without its newline.
struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

// Wraps s in single quotes for /bin/sh and turns each quote inside into '\'' (close, escaped
// quote, reopen), so a PIN such as "pin d'essai ..." reaches the tool as one argument.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every argument is quoted and "2>&1" is appended, so error messages land in lines too and can be
// compared exactly, as the wrong-PIN check does.
Output run(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& a : argv) command += quoted(a) + " ";
    command += "2>&1";
    Output r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::string line;
    while (std::fgets(buf, sizeof buf, pipe)) {
        line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
    }
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string joined(const Output& r) {
    std::string out;
    for (const auto& l : r.lines) out += l + "\n";
    return out;
}

class WebCryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp before dir_ is set, which is why TearDown checks for an
        // empty path.
        if (run({"node", "--version"}).status != 0) GTEST_SKIP() << "node is not installed";
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("vorla-webcrypto-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    static Output node(std::vector<std::string> args) {
        args.insert(args.begin(), {"node", VORLA_SOURCE_DIR "/tests/keys/webcrypto_peer.js"});
        return run(args);
    }
    static Output keytool(std::vector<std::string> args) {
        args.insert(args.begin(), VORLA_KEYTOOL);
        return run(args);
    }
    fs::path dir_;
};

const std::string kPin = "pin d'essai 2024";
// The challenge carries escaped high bytes, a colon, quotes and braces, so any difference in how
// either side quotes or encodes it would break the signature.
const std::string kChallenge = "vorla-login:8f14e45f \xc3\xa9t\xc3\xa9 {\"n\":1}";

TEST_F(WebCryptoTest, BrowserOpensAgentKeyAndVerifiesItsSignature) {
    std::string path = (dir_ / "Jean-Dupont-VORLA-K-000042.vorla").string();
    // seal prints one line, which later steps compare as the key's unlock material.
    Output sealed = keytool({"seal", path, kPin, "VORLA-K-000042"});
    ASSERT_EQ(sealed.status, 0) << joined(sealed);
    ASSERT_EQ(sealed.lines.size(), 1u);
    ASSERT_TRUE(parsePortableFile(path));

    Output signature = keytool({"sign", path, kPin, kChallenge});
    ASSERT_EQ(signature.status, 0) << joined(signature);
    // sign repeats that unlock line first and prints the signature second; 86 characters matches
    // 64 bytes in unpadded base64 (64*4/3 rounded up).
    ASSERT_EQ(signature.lines.size(), 2u);
    EXPECT_EQ(signature.lines[0], sealed.lines[0]);
    EXPECT_EQ(signature.lines[1].size(), 86u);

    Output opened = node({"open", path, kPin, kChallenge, signature.lines[1]});
    ASSERT_EQ(opened.status, 0) << joined(opened);
    ASSERT_EQ(opened.lines.size(), 1u);
    // The browser derives the same unlock material the agent stores for a trusted PC.
    EXPECT_EQ(opened.lines[0], sealed.lines[0]);

    // One extra byte on the challenge must make node's verification exit non-zero, so it checks
    // the message and not only the signature's form.
    Output otherChallenge = node({"verify", path, kChallenge + "x", signature.lines[1]});
    EXPECT_NE(otherChallenge.status, 0);
}

TEST_F(WebCryptoTest, AgentOpensBrowserKeyAndSignsForIt) {
    std::string path = (dir_ / "VORLA-K-000043.vlkey").string();
    Output created = node({"create", path, kPin, "VORLA-K-000043"});
    ASSERT_EQ(created.status, 0) << joined(created);
    ASSERT_EQ(created.lines.size(), 1u);

    Output signature = keytool({"sign", path, kPin, kChallenge});
    ASSERT_EQ(signature.status, 0) << joined(signature);
    ASSERT_EQ(signature.lines.size(), 2u);
    EXPECT_EQ(signature.lines[0], created.lines[0]);

    Output verified = node({"verify", path, kChallenge, signature.lines[1]});
    EXPECT_EQ(verified.status, 0) << joined(verified);

    // A PIN with "!" added must fail, and since stderr is merged the whole output must be exactly
    // the one refusal line.
    Output wrongPin = keytool({"sign", path, kPin + "!", kChallenge});
    EXPECT_NE(wrongPin.status, 0);
    EXPECT_EQ(joined(wrongPin), "PIN VORLAKEY incorrect\n");
}

}  // namespace
}  // namespace vorla
