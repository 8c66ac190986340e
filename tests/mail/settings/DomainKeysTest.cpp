// Domain names name directories under /etc/domainkeys; none may reach outside it.
#include "mail/DomainKeys.h"
#include "sandbox/Sandbox.h"
#include "sandbox/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace korvo::test;

namespace {

const std::string kKey = "/etc/orq/uploaded.key";

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

long entryCount(const std::string& path) {
    std::error_code error;
    return std::distance(std::filesystem::directory_iterator(path, error),
                         std::filesystem::directory_iterator());
}

class DomainKeysTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        writeFile(kKey, "-----BEGIN PRIVATE KEY-----\n%s\n");
    }
};

// The command tests cover modes, clones and removal; here the library's own
// guard: an escaping entry fails the call but never leaves /etc/domainkeys.
TEST_F(DomainKeysTest, EscapingEntriesAreSkippedAndQueriesNormalise) {
    EXPECT_EQ(set_domain_key("Example.COM,,../evil,b.example,", kKey.c_str()), -1);
    EXPECT_EQ(readFile("/etc/domainkeys/example.com/default"), readFile(kKey));
    EXPECT_EQ(entryCount("/etc/domainkeys"), 2);
    EXPECT_FALSE(exists("/etc/evil"));
    EXPECT_EQ(domainkeys_enabled("EXAMPLE.com"), 1);
    EXPECT_EQ(domainkeys_enabled("c.example"), 0);
    EXPECT_EQ(get_domainkeys_file(".."), nullptr);
    char* file = get_domainkeys_file("B.Example");
    EXPECT_STREQ(file, "/etc/domainkeys/b.example/default");
    std::free(file);

    EXPECT_EQ(clone_domain_key("nokey.example", "alias.example"), 0);
    EXPECT_EQ(clone_domain_key("../etc", "x.example"), -1);
    EXPECT_EQ(remove_domain_key("EXAMPLE.com,,..,"), -1);
    EXPECT_FALSE(exists("/etc/domainkeys/example.com"));
    EXPECT_EQ(remove_domain_key("."), -1);
    EXPECT_EQ(entryCount("/etc/domainkeys"), 1);
    EXPECT_TRUE(exists("/etc/orq"));
}

} // namespace
