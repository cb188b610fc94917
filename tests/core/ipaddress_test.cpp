// The address type the ICMP sockets take and report: literals of both families in, the
// canonical text out.

#include "platform/ipaddress.h"

#include <gtest/gtest.h>

namespace {

TEST(IpAddress, LiteralsAndTheirCanonicalText) {
    using Family = platform::IpAddress::Family;
    const struct {
        const char *text;
        Family family;
        const char *canonical; // nullptr: refused
    } cases[] = {
        {"127.0.0.1", Family::v4, "127.0.0.1"},
        {"198.18.0.1", Family::v4, "198.18.0.1"},
        {"0.0.0.0", Family::v4, "0.0.0.0"},
        {"::1", Family::v6, "::1"},
        {"0:0:0:0:0:0:0:1", Family::v6, "::1"},
        {"2001:0002:0000:0000:0000:0000:0000:0001", Family::v6, "2001:2::1"},
        {"2001:2:0:0:1:0:0:1", Family::v6, "2001:2::1:0:0:1"},        // the first of two equal runs
        {"2001:DB8::A", Family::v6, "2001:db8::a"},                   // lower case
        {"2001:db8:0:1:1:1:1:1", Family::v6, "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {"::ffff:127.0.0.1", Family::v6, "::ffff:127.0.0.1"},
        {"fe80::1%1", Family::v6, nullptr}, // checked below: the zone's name depends on the host
        {"256.0.0.1", Family::none, nullptr},
        {"1.2.3", Family::none, nullptr},
        {"1.2.3.4.5", Family::none, nullptr},
        {"localhost", Family::none, nullptr},
        {"", Family::none, nullptr},
        {"::1::", Family::none, nullptr},
        {"2001:db8::g", Family::none, nullptr},
        {"fe80::1%", Family::none, nullptr},
        {"fe80::1%no-such-interface-here", Family::none, nullptr},
        {"255.255.255.255", Family::none, nullptr},
    };
    for (const auto &c : cases) {
        const auto address = platform::IpAddress::parse(c.text);
        if (c.family == Family::none) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->family(), c.family) << c.text;
        if (c.canonical) {
            EXPECT_EQ(address->text(), c.canonical) << c.text;
        }
    }
}

TEST(IpAddress, ZonesAndByteOrder) {
    const auto scoped = platform::IpAddress::parse("fe80::1%1");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->scope(), 1u);
    // Interface 1 is loopback ("lo") on Linux; the text names it.
    EXPECT_EQ(scoped->text(), "fe80::1%lo");
    const auto byName = platform::IpAddress::parse("fe80::1%lo");
    ASSERT_TRUE(byName);
    EXPECT_EQ(*byName, *scoped);
    EXPECT_NE(*scoped, *platform::IpAddress::parse("fe80::1"));

    const auto v4 = platform::IpAddress::parse("127.0.0.2");
    ASSERT_TRUE(v4);
    const unsigned char *bytes = v4->bytes().data();
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_EQ(platform::IpAddress::fromV4(v4->v4()), *v4);
    EXPECT_EQ(platform::IpAddress::parse("::1")->v4(), 0u);
    EXPECT_EQ(platform::IpAddress().text(), "");
}

} // namespace
