/*
 * Checks the text tlog::caught logs for the exception being handled: the caller's words, a colon,
 * then what() or a fixed phrase. Capture takes over the log sink and keeps each line, so a test
 * creates it before anything logs and reads the lines while it lives.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Logged {
    tlog::Category category;
    tlog::Level level;
    std::string message;
};

// Captures what is logged while it lives.
class Capture {
public:
    // The sink keeps this object's address, so a Capture must stay where it was built. Two must
    // not overlap, as the first to go clears the sink for both.
    Capture() {
        tlog::setSink([this](tlog::Category category, tlog::Level level, std::string_view message) {
            // The view may not outlast the call, so its text is copied.
            lines.push_back({category, level, std::string(message)});
        });
    }
    ~Capture() { tlog::setSink({}); }
    std::vector<Logged> lines;
};

struct CaughtCase {
    const char *name;
    std::function<void()> failure;
    tlog::Category category;
    const char *expected;
};

} // namespace

// The last expected text comes from the standard library's own what() and can differ between
// libraries.
TEST(Log, CaughtNamesTheExceptionBeingHandled) {
    const std::vector<CaughtCase> cases = {
        {"standard", [] { throw std::runtime_error("disk full"); }, tlog::Category::engine,
         "the list could not be saved: disk full"},
        {"derived", [] { throw std::invalid_argument("no such row"); }, tlog::Category::shell,
         "the list could not be saved: no such row"},
        {"no standard exception", [] { throw 42; }, tlog::Category::monitor,
         "the list could not be saved: unknown exception"},
        {"bad allocation", [] { throw std::bad_alloc(); }, tlog::Category::detail,
         "the list could not be saved: std::bad_alloc"},
    };
    for (const CaughtCase &test : cases) {
        SCOPED_TRACE(test.name);
        // Made anew for each case, so exactly one line is expected every time.
        Capture capture;
        try {
            test.failure();
        } catch (...) {
            tlog::caught(test.category, "the list could not be saved");
        }
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(capture.lines[0].category, test.category);
        EXPECT_EQ(capture.lines[0].level, tlog::Level::warning);
        EXPECT_EQ(capture.lines[0].message, test.expected);
    }
}

TEST(Log, CaughtOutsideAHandlerSaysSo) {
    Capture capture;
    tlog::caught(tlog::Category::probe, "nothing");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].message, "nothing: no exception");
}

TEST(Log, CaughtLeavesTheHandlerUsable) {
    // The exception stays the one being handled: a rethrow after logging still carries it.
    Capture capture;
    // Stays empty if the rethrow never reaches the outer handler, which fails the comparison
    // below.
    std::string rethrown;
    try {
        try {
            throw std::out_of_range("row 7");
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "row");
            throw;
        }
    } catch (const std::out_of_range &error) {
        rethrown = error.what();
    }
    EXPECT_EQ(rethrown, "row 7");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].message, "row: row 7");
}
