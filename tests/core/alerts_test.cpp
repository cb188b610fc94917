/*
 * Checks what an alert says and where it goes: the headline, text and CSV line of a change of
 * state, the outlets called for a set of choices, the digest mail and the size limit of the event
 * log. The outlets here append a text to a list, so comparing the whole list shows a missing, an
 * extra or a misplaced call. The event time is fixed and the tests that compare texts run in UTC,
 * which keeps the expected strings constant. The dispatcher is handed its clock in milliseconds,
 * so a minute passes without waiting.
 */
#include "engine/alerts.h"
#include "monitor/alertcommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Every outlet call, in order, as one text each. A command is recorded as the program gives
// it: its arguments ("run|...") and the variables set for it ("env|..."), made for the event
// being raised and the address of its host.
struct Recorded {
    std::vector<std::string> calls;
    const StateEvent *event = nullptr;
    std::string address;

    // The functions keep a pointer to this object, so it must stay in place and outlive the
    // dispatcher. The tests declare it first, which destroys it last.
    AlertOutlets outlets() {
        return AlertOutlets{[this](const std::string &title, const std::string &body) {
                                calls.push_back("notify|" + title + "|" + body);
                            },
                            [this] { calls.push_back("sound"); },
                            [this](const std::string &subject, const std::string &body) {
                                calls.push_back("mail|" + subject + "|" + body);
                            },
                            [this](const std::vector<std::string> &argv) {
                                // Just the program's path is taken from argv; the arguments and
                                // variables are rebuilt from `event` and `address`. A test that
                                // chooses a command must set both before raising, as `event`
                                // starts out null; the digest tests choose none and leave it so.
                                const AlertCommandLine command = alertCommandLine(*event, address);
                                std::string line = "run|" + argv.front();
                                for (const auto &a : command.arguments)
                                    line += "|" + a;
                                calls.push_back(line);
                                std::string env = "env";
                                for (const auto &e : command.environment)
                                    env += "|" + e;
                                calls.push_back(env);
                            }};
    }
};

// 2026-12-12 21:44:02 UTC.
const auto moment = std::chrono::system_clock::from_time_t(1797111842);

StateEvent downEvent(const std::string &host = "198.18.1.2") {
    StateEvent event;
    event.when = moment;
    event.host = host;
    event.from = HostState::Up;
    event.to = HostState::Down;
    // The value shows how each form rounds: "3 ms" in the text, 3.2 in the CSV line and 3.200 in
    // the command's variable.
    event.lastRttMs = 3.2;
    event.lossPercent = 30;
    return event;
}

class InUtc : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
};

} // namespace

class AlertTexts : public InUtc {};

TEST_F(AlertTexts, HeadlineTextAndCsvSayHostStatesAndTime) {
    const StateEvent event = downEvent("web,\"main\"");
    EXPECT_EQ(eventHeadline(event), "web,\"main\" is down");
    EXPECT_EQ(eventText(event), "web,\"main\": up -> down at 2026-12-12 21:44:02 (last time 3 ms, loss 30%)");
    EXPECT_EQ(eventCsvHeader(), "time,host,from,to,last time (ms),loss (%)\r\n");
    // The host holds a comma and quotes, so CSV wraps the field in quotes and doubles those inside
    // it. The headline and the text keep it as it is.
    EXPECT_EQ(eventCsvLine(event), "2026-12-12T21:44:02.000+00:00,\"web,\"\"main\"\"\",up,down,3.2,30.0\r\n");

    StateEvent never = downEvent();
    never.from = HostState::NotPinged;
    never.to = HostState::Unresolvable;
    // A negative time means there is none: the text leaves out "last time" and the CSV field stays
    // empty, with its comma kept so that the columns do not shift.
    never.lastRttMs = -1;
    never.lossPercent = 100;
    EXPECT_EQ(eventHeadline(never), "198.18.1.2 cannot be resolved");
    EXPECT_EQ(eventText(never), "198.18.1.2: not pinged -> unresolvable at 2026-12-12 21:44:02 (loss 100%)");
    EXPECT_EQ(eventCsvLine(never), "2026-12-12T21:44:02.000+00:00,198.18.1.2,not pinged,unresolvable,,100.0\r\n");

    StateEvent flapping = downEvent();
    // `to` is still Down here; the flag takes its place in the headline and in the CSV column of
    // the new state.
    flapping.flapping = true;
    EXPECT_EQ(eventHeadline(flapping), "198.18.1.2 is flapping");
    EXPECT_NE(eventCsvLine(flapping).find(",up,flapping,"), std::string::npos);

    // An IPv6 entry stands whole, colons, brackets and zone, with no quoting.
    for (const char *entry : {"2001:2::1", "http://[2001:2::1]:8080/x", "fe80::1%lo"}) {
        const StateEvent v6 = downEvent(entry);
        EXPECT_EQ(eventHeadline(v6), std::string(entry) + " is down");
        EXPECT_EQ(eventCsvLine(v6), "2026-12-12T21:44:02.000+00:00," + std::string(entry) + ",up,down,3.2,30.0\r\n");
    }
}

struct ChoiceCase {
    const char *name;
    AlertChoices choices;
    std::vector<std::string> calls;
    // The defaults let a case about the plain down event stop after its expected calls.
    StateEvent event = downEvent();
    std::string address = "198.18.1.2";
};

class AlertChoiceTable : public InUtc, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(AlertChoiceTable, RaisesExactlyWhatWasChosen) {
    Recorded recorded;
    recorded.event = &GetParam().event;
    recorded.address = GetParam().address;
    AlertDispatcher dispatcher(GetParam().choices, recorded.outlets());
    // No tick() or flush() follows, so whatever is expected has to go out within raise() itself,
    // the mail included.
    dispatcher.raise(GetParam().event, 1000);
    EXPECT_EQ(recorded.calls, GetParam().calls);
}

namespace {
const std::string text = "198.18.1.2: up -> down at 2026-12-12 21:44:02 (last time 3 ms, loss 30%)";
// Serves as the notification's title and as the mail's subject.
const std::string headline = "Tarnvik: 198.18.1.2 is down";
const std::string when = "2026-12-12T21:44:02.000+00:00";
// The variables of the down event of 198.18.1.2.
const std::string downEnv = "env|TARNVIK_HOST=198.18.1.2|TARNVIK_ADDRESS=198.18.1.2|TARNVIK_STATE=down|"
                            "TARNVIK_PREVIOUS_STATE=up|TARNVIK_TIME=" +
                            when + "|TARNVIK_LAST_MS=3.200|TARNVIK_LOSS_PERCENT=30.0";
// An entry that reads as an option, which never resolves.
StateEvent optionEntry(const std::string &entry) {
    // An entry that was never pinged and has no time. Its case also passes "-rf" as the address
    // and still expects TARNVIK_ADDRESS to be empty.
    StateEvent event = downEvent(entry);
    event.from = HostState::NotPinged;
    event.to = HostState::Unresolvable;
    event.lastRttMs = -1;
    event.lossPercent = 100;
    return event;
}
StateEvent flappingEvent(const std::string &entry) {
    StateEvent event = downEvent(entry);
    // The state stays Down underneath, yet the command is to be told "flapping" in both its
    // argument and TARNVIK_STATE.
    event.flapping = true;
    return event;
}
AlertChoices only(bool notify, bool sound, bool mail, std::string command = {}) {
    AlertChoices choices;
    choices.notify = notify;
    choices.sound = sound;
    choices.mail = mail;
    choices.command = std::move(command);
    return choices;
}
} // namespace

// The last case fixes the order: notification, sound, mail, command. The mail's body is the
// notification's text with a line end added. Case names become part of the test names, where
// googletest does not allow blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Alerts, AlertChoiceTable,
    testing::Values(ChoiceCase{"Nothing", only(false, false, false), {}},
                    ChoiceCase{"NotificationOnly", only(true, false, false), {"notify|" + headline + "|" + text}},
                    ChoiceCase{"SoundOnly", only(false, true, false), {"sound"}},
                    ChoiceCase{"MailEachChange", only(false, false, true), {"mail|" + headline + "|" + text + "\r\n"}},
                    ChoiceCase{"CommandGetsHostStateAndTimeAfterDoubleDash",
                               only(false, false, false, "/usr/local/bin/on change"),
                               {"run|/usr/local/bin/on change|--|198.18.1.2|down|" + when, downEnv}},
                    // No entry reaches a command where it could be read as an option.
                    ChoiceCase{"EntryLikeAnOptionComesAfterTheDoubleDash",
                               only(false, false, false, "/bin/on-change"),
                               {"run|/bin/on-change|--|-rf|unresolvable|" + when,
                                "env|TARNVIK_HOST=-rf|TARNVIK_ADDRESS=|TARNVIK_STATE=unresolvable|"
                                "TARNVIK_PREVIOUS_STATE=not pinged|TARNVIK_TIME=" +
                                    when + "|TARNVIK_LAST_MS=|TARNVIK_LOSS_PERCENT=100.0"},
                               optionEntry("-rf"),
                               "-rf"},
                    ChoiceCase{"FlappingEntryLikeALongOption",
                               only(false, false, false, "/bin/on-change"),
                               {"run|/bin/on-change|--|--help|flapping|" + when,
                                "env|TARNVIK_HOST=--help|TARNVIK_ADDRESS=198.18.1.7|TARNVIK_STATE=flapping|"
                                "TARNVIK_PREVIOUS_STATE=up|TARNVIK_TIME=" +
                                    when + "|TARNVIK_LAST_MS=3.200|TARNVIK_LOSS_PERCENT=30.0"},
                               flappingEvent("--help"),
                               "198.18.1.7"},
                    ChoiceCase{"Everything",
                               only(true, true, true, "/bin/true"),
                               {"notify|" + headline + "|" + text, "sound", "mail|" + headline + "|" + text + "\r\n",
                                "run|/bin/true|--|198.18.1.2|down|" + when, downEnv}}),
    [](const auto &info) { return std::string(info.param.name); });

class AlertDigest : public InUtc {};

TEST_F(AlertDigest, OneMailAMinuteWithEveryChangeAndNoneWhenEmpty) {
    Recorded recorded;
    AlertChoices choices = only(false, false, true);
    choices.mailMode = MailMode::digest;
    AlertDispatcher dispatcher(choices, recorded.outlets());

    dispatcher.tick(0);
    dispatcher.flush();
    EXPECT_TRUE(recorded.calls.empty()) << "an empty digest is never sent";

    // The minute runs from this first change at 10000. The second one at 40000 does not restart
    // it, so 69999 is one millisecond early and 70000 is due.
    dispatcher.raise(downEvent("a"), 10'000);
    StateEvent back = downEvent("b");
    back.from = HostState::Down;
    back.to = HostState::Up;
    dispatcher.raise(back, 40'000);
    dispatcher.tick(69'999);
    EXPECT_TRUE(recorded.calls.empty()) << "not before a minute has passed since the first change";
    dispatcher.tick(70'000);
    ASSERT_EQ(recorded.calls.size(), 1u);
    EXPECT_EQ(recorded.calls[0], "mail|Tarnvik: 2 changes of state|"
                                 "a: up -> down at 2026-12-12 21:44:02 (last time 3 ms, loss 30%)\r\n"
                                 "b: down -> up at 2026-12-12 21:44:02 (last time 3 ms, loss 30%)\r\n");

    dispatcher.raise(downEvent("c"), 80'000);
    // Sends without waiting for the minute. With a single change the subject is its headline, not
    // a count.
    dispatcher.flush();
    ASSERT_EQ(recorded.calls.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix.
    EXPECT_EQ(recorded.calls[1].rfind("mail|Tarnvik: c is down|", 0), 0u);
    dispatcher.tick(1'000'000);
    EXPECT_EQ(recorded.calls.size(), 2u) << "a digest is sent once";
}

TEST_F(AlertDigest, TurningMailOffSendsWhatWasCollected) {
    Recorded recorded;
    AlertChoices choices = only(false, false, true);
    choices.mailMode = MailMode::digest;
    AlertDispatcher dispatcher(choices, recorded.outlets());
    dispatcher.raise(downEvent(), 0);
    // The collected change has to go out inside this call, since the new choices no longer ask for
    // mail. The later raise and the late tick show that nothing more is collected or sent.
    dispatcher.setChoices(only(false, false, false));
    ASSERT_EQ(recorded.calls.size(), 1u);
    dispatcher.raise(downEvent(), 1);
    dispatcher.tick(1'000'000);
    EXPECT_EQ(recorded.calls.size(), 1u);
}

TEST(EventLog, KeepsTheLatestTenThousand) {
    EventLog log;
    // Adds hosts "0" to "10004", five more than the log holds. The five oldest drop out, so the
    // first one left is "5".
    for (int i = 0; i < 10'005; ++i)
        log.add(downEvent(std::to_string(i)));
    ASSERT_EQ(log.events().size(), EventLog::capacity);
    EXPECT_EQ(log.events().front().host, "5");
    EXPECT_EQ(log.events().back().host, "10004");
}
