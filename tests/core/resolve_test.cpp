/*
 * Checks how one host entry becomes an address record: dotted text and IPv6 literals are settled
 * from the text alone, while other names go through a system lookup. The helpers below give each
 * case a fresh record and an expected address to compare it with. resolveip takes a process-wide
 * lock for its work, and the chosen address family is shared state too, so a test that changes
 * either must put it back. Tests that look up names first ask for the lab, the others run without
 * it.
 */
#include "engine/global_unit.h"
#include "engine/nameresolver.h"
#include "engine/resolve.h"
#include "tests/core/testsupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Gives the address in network byte order, the form tipdata keeps in addr. Text that is not dotted
// IPv4 leaves the zeroed struct alone and yields 0.
std::uint32_t parsed(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

tipdata resolved(const std::string &entry) {
    tipdata r;
    resolveip(entry, r);
    return r;
}

// Dotted entries never reach the name service, so these run anywhere.
TEST(ResolveIp, DottedEntryIsTakenAsItIs) {
    const auto r = resolved("10.0.0.1");
    EXPECT_EQ(r.ip, "10.0.0.1");
    EXPECT_EQ(r.hostname, "10.0.0.1");
    EXPECT_EQ(r.alias, "10.0.0.1");
    EXPECT_EQ(r.addr, parsed("10.0.0.1"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errorcode, 0);
}

// Text made of digits and dots counts as an address even when it is none, so status stays 0 and
// only the all-ones addr tells the caller that parsing failed.
TEST(ResolveIp, UnparsableDottedEntryKeepsTextWithAllOnesAddress) {
    for (const char *entry : {"10.0.0.300", "1.2.3", "1..2.3", "....", "1.2.3.4.5", "256.0.0.1"}) {
        const auto r = resolved(entry);
        EXPECT_EQ(r.ip, entry);
        EXPECT_EQ(r.addr, 0xffffffffu) << entry;
        EXPECT_EQ(r.status, 0) << entry;
    }
}

// Read as octal, 010 would be 8 and the first entry would become 8.0.0.1.
TEST(ResolveIp, LeadingZerosAreDecimalNotOctal) {
    EXPECT_EQ(resolved("010.000.000.001").addr, parsed("10.0.0.1"));
    EXPECT_EQ(resolved("127.000.000.001").addr, parsed("127.0.0.1"));
}

TEST(ResolveIp, EmptyEntryLeavesRecordAsItWas) {
    tipdata r;
    r.ip = "1.1.1.1";
    r.status = 7;
    resolveip("", r);
    EXPECT_EQ(r.ip, "1.1.1.1");
    EXPECT_EQ(r.status, 7);
}

// This thread already holds the mutex, which is not recursive, so the empty check has to come
// before the locking.
TEST(ResolveIp, EmptyEntryDoesNotTakeTheLock) {
    std::lock_guard<std::mutex> held(resolvelock);
    tipdata r;
    resolveip("", r); // would block for ever if it took the lock
    SUCCEED();
}

TEST(ResolveIp, OneResolutionAtATime) {
    std::atomic<bool> done{false};
    std::unique_lock<std::mutex> held(resolvelock);
    std::thread other([&] {
        tipdata r;
        resolveip("127.0.0.1", r);
        done = true;
    });
    // Gives the other thread time to reach the lock. Even a dotted entry, which needs no name
    // service, has to wait there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "resolved while another resolution held the lock";
    // Must come before the join, or each thread would wait for the other.
    held.unlock();
    other.join();
    EXPECT_TRUE(done.load());
}

// The record starts with the leftovers of a failed lookup; reusing it must not let the old error
// show through a success.
TEST(ResolveIp, OverwritesEveryFieldOfAnOldRecord) {
    tipdata r;
    r.alias = "old";
    r.errorcode = 5;
    r.status = -1;
    resolveip("127.0.0.2", r);
    EXPECT_EQ(r.alias, "127.0.0.2");
    EXPECT_EQ(r.errorcode, 0);
    EXPECT_EQ(r.status, 0);
}

// Name entries: only inside the lab, whose resolver files know the test hosts and whose
// name server is loopback.
struct NameCase {
    const char *entry;
    const char *ip; // empty: must fail
};

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, Resolves) {
    REQUIRE_LAB();
    const auto r = resolved(GetParam().entry);
    const std::string ip = GetParam().ip;
    EXPECT_EQ(r.ip, ip);
    if (ip.empty()) {
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.errorcode, 0);
        // A failed name gives 0 here, unlike unparsable dotted text, which gives all ones with
        // status 0.
        EXPECT_EQ(r.addr, 0u);
        EXPECT_TRUE(r.hostname.empty());
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errorcode, 0);
        // For an IPv6 result such as ::1, parsed fails and returns 0, which is just what addr must
        // hold, as it has room for IPv4 only.
        EXPECT_EQ(r.addr, parsed(GetParam().ip));
        EXPECT_FALSE(r.hostname.empty());
    }
}

// In the rows with two hosts, slow.tarnvik.test has an address of its own, 198.18.3.2. Cutting at
// the later scheme would therefore show as a wrong address, or as a success where failure is
// expected.
INSTANTIATE_TEST_SUITE_P(
    ResolveIp, NameTable,
    // Names with both kinds of address come in the system's order: with the stock gai.conf,
    // glibc's own table ranks IPv6 above IPv4 (localhost has both loopbacks in the lab).
    testing::Values(NameCase{"localhost", "::1"}, NameCase{"LocalHost", "::1"},
                    NameCase{"dual.tarnvik.test", "2001:2:0:1::2"}, NameCase{"answer.tarnvik.test", "198.18.1.2"},
                    NameCase{"http://answer.tarnvik.test/status/page.html", "198.18.1.2"},
                    NameCase{"HTTP://Answer.Tarnvik.Test", "198.18.1.2"},
                    NameCase{"https://answer.tarnvik.test/login", "198.18.1.2"},
                    NameCase{"answer.tarnvik.test:8080", "198.18.1.2"},
                    NameCase{"http://answer.tarnvik.test:80/x", "198.18.1.2"},
                    NameCase{"no-such-host.tarnvik.test", ""}, NameCase{"answer.tarnvik.test:port", ""},
                    NameCase{"bad\nname", ""}, NameCase{"tab\tname", ""}, NameCase{"http://", ""},
                    // Only a scheme at the start is cut; one further on is text.
                    NameCase{"http://answer.tarnvik.test/login?next=https://slow.tarnvik.test/x", "198.18.1.2"},
                    NameCase{"hTtPs://answer.tarnvik.test/x?u=http://slow.tarnvik.test", "198.18.1.2"},
                    NameCase{"answer.tarnvik.test/go/https://slow.tarnvik.test", "198.18.1.2"},
                    NameCase{"xhttp://slow.tarnvik.test", ""}, NameCase{"see https://slow.tarnvik.test", ""}));

TEST(ResolveIp, SchemeAndPathAreCutToTheSameLookup) {
    REQUIRE_LAB();
    const auto plain = resolved("slow.tarnvik.test");
    const auto web = resolved("http://slow.tarnvik.test/index.html");
    EXPECT_EQ(plain.ip, "198.18.3.2");
    EXPECT_EQ(web.ip, plain.ip);
    EXPECT_EQ(web.hostname, plain.hostname);
}

TEST(ResolveIp, HostileEntriesFailWithoutHarm) {
    REQUIRE_LAB();
    // The explicit length 24 keeps the zero byte and the four letters after the 19-character name;
    // without it the string would end at a name that resolves. The final x keeps the long run of
    // dots from being taken as a dotted entry.
    for (const std::string &entry :
         {std::string(100000, 'a'), std::string(100000, '.') + "x", std::string("answer.tarnvik.test\0evil", 24),
          std::string("\x01\x02\x03"), std::string("\xff\xfe")}) {
        const auto r = resolved(entry);
        EXPECT_EQ(r.status, -1) << entry.size();
        EXPECT_TRUE(r.ip.empty());
    }
}

// IPv6 literals in every form an entry may hold them, under each choice of family. These never
// reach the name service.
TEST(ResolveIp, Ipv6LiteralsAndTheChosenFamily) {
    using Family = platform::IpAddress::Family;
    struct Case {
        const char *entry;
        Family family;
        const char *ip; // empty: refused
    };
    const Case cases[] = {
        {"::1", Family::none, "::1"},
        {"2001:0002:0:0:0:0:0:0001", Family::none, "2001:2::1"},
        {"2001:2::ABCD", Family::none, "2001:2::abcd"},
        {"2001:2:0:0:1:0:0:1", Family::none, "2001:2::1:0:0:1"},
        {"[::1]", Family::none, "::1"},
        {"[2001:2::1]:8080", Family::none, "2001:2::1"},
        {"http://[2001:db8::1]:8080/x", Family::none, "2001:db8::1"},
        {"HTTPS://[::1]/", Family::none, "::1"},
        {"http://2001:2::5/status", Family::none, "2001:2::5"},
        {"fe80::1%lo", Family::none, "fe80::1%lo"},
        {"fe80::1%1", Family::none, "fe80::1%lo"},
        // An IPv4-mapped address is pinged as the IPv4 address it holds.
        {"::ffff:127.0.0.2", Family::none, "127.0.0.2"},
        {"::ffff:127.0.0.2", Family::v4, "127.0.0.2"},
        {"::ffff:127.0.0.2", Family::v6, ""},
        {"::1", Family::v6, "::1"},
        {"::1", Family::v4, ""},
        {"127.0.0.1", Family::v6, ""},
        {"127.0.0.1", Family::v4, "127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " family " + std::to_string(static_cast<int>(c.family)));
        // Set before both lookups below, since the entry is judged by the family chosen at that
        // time.
        setAddressFamily(c.family);
        const auto r = resolved(c.entry);
        EXPECT_EQ(r.ip, c.ip);
        EXPECT_EQ(r.status, *c.ip ? 0 : -1);
        const auto address = platform::IpAddress::parse(c.ip);
        EXPECT_EQ(r.addr, address && address->isV4() ? address->v4() : 0u);
        // The background resolver answers literals at once, with the same address.
        NameResolver resolver([] {});
        // The callback is empty and nothing waits for it, so this first call must itself return
        // the final state.
        const NameAnswer answer = resolver.lookup(c.entry);
        EXPECT_EQ(answer.state, *c.ip ? NameAnswer::State::Resolved : NameAnswer::State::Failed);
        EXPECT_EQ(answer.address, c.ip);
    }
    // The choice outlasts this test, and a family left at v4 would make later tests refuse IPv6
    // results.
    setAddressFamily(Family::none);
}

// Digits without a single dot still take the dotted path: status aside, the text is kept whole,
// whereas as many letters are looked up as a name and fail.
TEST(ResolveIp, DottedEntryOfHundredThousandBytesIsKeptAsText) {
    const std::string entry(100000, '1');
    const auto r = resolved(entry);
    EXPECT_EQ(r.ip, entry);
    EXPECT_EQ(r.addr, 0xffffffffu);
}

} // namespace
