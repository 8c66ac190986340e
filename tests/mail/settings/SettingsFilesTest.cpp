// Files other programs read as they stand: unmeant bytes survive, no name leaves its directory.
#include "mail/handlers/RegistryFixture.h"
#include "mail/settings/Autoresponder.h"
#include "mail/settings/CourierSettings.h"
#include "mail/settings/DomainKeys.h"
#include "mail/settings/Spf.h"
#include "sandbox/CapturedOutput.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace korvo::test;

namespace {

const std::string kDir = "/etc/courier-imap/";
// Courier IMAP restarted: a new daemon wrote its pid.
const std::string kImapdPid = "/run/courier/imapd.pid";

using SettingsFilesTest = RegistryTest;

TEST_F(SettingsFilesTest, CourierAssignmentsAreReplacedRemovedAndAppendedOtherLinesKept) {
    ASSERT_EQ(set_courier_shortnames_params(1), 0);
    EXPECT_FALSE(pathExists(kDir + "imapd"));
    writeFile(kDir + "imapd", "# 100% of %s and %n stay\n"
                              "RELAYCLIENT=old\n"
                              "POPAUTH =1\n"
                              "RELAYCLIENT=second\n"
                              "SHORTNAMES=1\n"
                              "POPLOCK_TIMEX=5\n"
                              "LAST=1");
    ASSERT_EQ(::chmod((kDir + "imapd").c_str(), 0644), 0);
    ASSERT_EQ(::chown((kDir + "imapd").c_str(), 1, 1), 0);
    writeFile(kDir + "pop3d", "");

    ASSERT_EQ(set_courier_params(1, 0, 300, 0), 0);
    EXPECT_EQ(readFile(kDir + "imapd"), "# 100% of %s and %n stay\n"
                                        "RELAYCLIENT=\n"
                                        "POPAUTH =1\n"
                                        "POPLOCK_TIMEX=5\n"
                                        "LAST=1\n"
                                        "POPLOCK_TIME=300\n");
    const struct stat rewritten = statOf(kDir + "imapd");
    EXPECT_EQ(rewritten.st_mode & 07777, 0600u);
    EXPECT_EQ(rewritten.st_uid, ::geteuid());
    EXPECT_EQ(rewritten.st_gid, ::getegid());
    EXPECT_FALSE(pathExists(kDir + "imapd-ssl"));
    // 65535 is -1 as 16 bits: the lock time stays; 0 removes it.
    ASSERT_EQ(set_courier_params(0, 1, 65535, 1), 0);
    EXPECT_EQ(readFile(kDir + "pop3d"), "POPLOCK_TIME=300\nPOPAUTH=1\nSHORTNAMES=1\n");
    ASSERT_EQ(set_courier_params(0, 0, 0, 0), 0);
    EXPECT_EQ(readFile(kDir + "pop3d"), "");
    const std::string restarted = readFile(kImapdPid);
    EXPECT_NE(restarted, "");

    ASSERT_EQ(::mkdir((kDir + "imapd.tmp").c_str(), 0755), 0);
    writeFile(kDir + "imapd.tmp/keep", "");
    const std::string imapd = readFile(kDir + "imapd");
    EXPECT_EQ(set_courier_shortnames_params(1), -1);
    EXPECT_EQ(readFile(kDir + "imapd"), imapd);
    EXPECT_EQ(readFile(kDir + "pop3d"), "");
    EXPECT_EQ(readFile(kImapdPid), restarted);
}

// The request list is cut at 31 entries: an off-by-one writes a 32nd or overruns.
TEST_F(SettingsFilesTest, OnlyTheFirstThirtyOneEntriesApply) {
    writeFile(kDir + "imapd", "V5=old\nV31=old\n");
    std::vector<std::string> names(33);
    std::vector<courier_param_entry> entries;
    for (int i = 0; i < 33; ++i)
        entries.push_back({(names[i] = "V" + std::to_string(i)).c_str(), COURIER_PARAM_SET, "x"});
    entries.push_back({nullptr, 0, nullptr});
    korvo::test::CapturedStdout capturedStdout;
    ASSERT_EQ(set_courier_params_list(entries.data()), 0);
    EXPECT_NE(capturedStdout.text().find("Too many variables specified, tail is ignored"),
              std::string::npos);
    std::string expected = "V5=x\nV31=old\n";
    for (int i = 0; i < 31; ++i)
        if (i != 5)
            expected += "V" + std::to_string(i) + "=x\n";
    EXPECT_EQ(readFile(kDir + "imapd"), expected);
}

// The SPF checker reads each file whole: no newline added; a failure leaves later files alone.
TEST_F(SettingsFilesTest, SpfWritesOnlyGivenValuesAndStopsAtTheFirstFailure) {
    ASSERT_EQ(update_spf(nullptr, "include:%{d} a mx", nullptr, nullptr), 0);
    EXPECT_EQ(readFile("/etc/orq-spf/spfrules"), "include:%{d} a mx");
    EXPECT_FALSE(pathExists("/etc/orq-spf/spfbehavior"));
    ASSERT_EQ(::chmod("/etc/orq-spf/spfrules", 0600), 0);
    ASSERT_EQ(::mkdir("/etc/orq-spf/spfguess", 0755), 0);
    writeFile("/etc/orq-spf/spfguess/keep", "");
    EXPECT_EQ(update_spf("3", "", "v=spf1 a", "exp"), -1);
    EXPECT_EQ(readFile("/etc/orq-spf/spfbehavior"), "3");
    EXPECT_EQ(readFile("/etc/orq-spf/spfrules"), "");
    EXPECT_EQ(statOf("/etc/orq-spf/spfrules").st_mode & 07777, 0600u);
    EXPECT_FALSE(pathExists("/etc/orq-spf/spfexp"));
}

// The library's own guard: an escaping entry fails the call but never leaves /etc/domainkeys.
TEST_F(SettingsFilesTest, EscapingDomainKeyEntriesAreSkippedAndQueriesNormalise) {
    const std::string key = "/etc/orq/uploaded.key";
    writeFile(key, "-----BEGIN PRIVATE KEY-----\n%s\n");
    EXPECT_EQ(set_domain_key("Example.COM,,../evil,b.example,", key.c_str()), -1);
    EXPECT_EQ(readFile("/etc/domainkeys/example.com/default"), readFile(key));
    EXPECT_EQ(entriesOf("/etc/domainkeys"), (std::vector<std::string>{"b.example", "example.com"}));
    EXPECT_FALSE(pathExists("/etc/evil"));
    EXPECT_EQ(domainkeys_enabled("EXAMPLE.com"), 1);
    EXPECT_EQ(domainkeys_enabled("c.example"), 0);
    EXPECT_EQ(get_domainkeys_file(".."), nullptr);
    char* file = get_domainkeys_file("B.Example");
    EXPECT_STREQ(file, "/etc/domainkeys/b.example/default");
    std::free(file);

    EXPECT_EQ(clone_domain_key("nokey.example", "alias.example"), 0);
    EXPECT_EQ(clone_domain_key("../etc", "x.example"), -1);
    EXPECT_EQ(remove_domain_key("EXAMPLE.com,,..,"), -1);
    EXPECT_EQ(remove_domain_key("."), -1);
    EXPECT_EQ(entriesOf("/etc/domainkeys"), std::vector<std::string>{"b.example"});
    EXPECT_TRUE(pathExists("/etc/orq"));
}

// An autoresponder added twice or for the wrong address answers mail twice or not at all.
TEST_F(SettingsFilesTest, AutoresponderAddsOnlyMissingHandlersAndRemovesThem) {
    ASSERT_EQ(shell("mkdir -p /usr/local/orq/handlers/hooks && install -m 0755 " +
                    sandboxFile("autoresponder-hook") + " " KORVO_AUTORESPONDER_HOOK),
              0);
    const auto responderOf = [](const std::string& address) {
        char* name =
            get_handler_name("autoresponder", "recipient", address.c_str(), "before-local");
        const std::string result = name != nullptr ? name : "";
        std::free(name);
        return result;
    };
    ASSERT_EQ(autoresponder_action("first", "Example.com", AUTORESPONDER_ADD), 0);
    const std::string first = responderOf("first@example.com");
    ASSERT_NE(first, "");
    ASSERT_EQ(
        autoresponder_action("first, second", "Example.com,bücher.example", AUTORESPONDER_ADD), 0);
    EXPECT_EQ(responderOf("first@example.com"), first);
    const std::string second = responderOf("second@xn--bcher-kva.example");
    EXPECT_EQ(entriesOf(kInfo).size(), 4u);
    char target[128] = {};
    ASSERT_GT(::readlink((kInfo + "/" + second + "/executable").c_str(), target, sizeof target - 1),
              0);
    EXPECT_STREQ(target, KORVO_AUTORESPONDER_HOOK);

    EXPECT_EQ(autoresponder_action("a/b,third", "example.com", AUTORESPONDER_ADD), -1);
    EXPECT_NE(responderOf("third@example.com"), "");
    const std::string tooLong = "fourth," + std::string(250, 'x');
    EXPECT_EQ(autoresponder_action(tooLong.c_str(), "example.com", AUTORESPONDER_ADD), -1);
    EXPECT_EQ(responderOf("fourth@example.com"), "");

    EXPECT_EQ(autoresponder_action("first,second,third", "example.com,bücher.example",
                                   AUTORESPONDER_REMOVE),
              0);
    EXPECT_TRUE(entriesOf(kInfo).empty());
    EXPECT_TRUE(entriesOf(kRoot + "/before-local/recipient").empty());
}

} // namespace
