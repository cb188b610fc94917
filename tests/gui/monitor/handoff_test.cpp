// The hand-off from a worker thread to the user-interface thread, and its refusal once the
// program closes. Closing cannot be undone, so that case comes last.

#include "platform/log.h"
#include "shell/background.h"
#include "shell/handoff.h"

#include <QApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class HandoffTest : public QObject {
    Q_OBJECT

    // Runs `body` on a worker thread while this thread serves hand-offs until it is done.
    template <typename Body> bool onWorker(Body body) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            body();
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 15000);
        if (finished)
            worker.join();
        else
            worker.detach();
        return finished;
    }

private slots:
    void initTestCase() { installHandOff(); }

    void stepRunsOnTheUserInterfaceThread() {
        QThread *ran = nullptr;
        int value = 0;
        QVERIFY(onWorker([&] {
            handOff([&] {
                ran = QThread::currentThread();
                value = 42;
            });
        }));
        QCOMPARE(ran, qApp->thread());
        QCOMPARE(value, 42);
    }

    void errorIsRaisedAgainInTheWorker() {
        std::string caught;
        bool after = false;
        QVERIFY(onWorker([&] {
            try {
                handOff([] { throw std::runtime_error("step failed"); });
                after = true;
            } catch (const std::runtime_error &e) {
                caught = e.what();
            }
        }));
        QCOMPARE(QString::fromStdString(caught), QStringLiteral("step failed"));
        QVERIFY(!after);
    }

    void onTheUserInterfaceThreadItRunsAtOnce() {
        bool ran = false;
        handOff([&] { ran = true; });
        QVERIFY(ran);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, handOff([] { throw std::logic_error("here"); }));
    }

    // Data made on a worker reaches the step intact, and what a step made reaches the worker;
    // posted steps run in the order they were posted. Several workers at once, many times over,
    // so that the race checker sees every path a step and its copies take between threads.
    void stepsCarryDataBothWays() {
        constexpr int workers = 4;
        constexpr int rounds = 300;
        std::vector<std::vector<int>> seen(workers);
        std::atomic<int> finished{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < rounds; ++i) {
                    auto made = std::make_shared<std::vector<int>>(8, i);
                    postStep([&, w, made] { seen[w].push_back(made->back()); });
                    std::string fromStep;
                    handOff([&] { fromStep = std::to_string(i * 2); });
                    if (fromStep != std::to_string(i * 2))
                        ++wrong;
                }
                ++finished;
            });
        }
        QVERIFY(QTest::qWaitFor([&] { return finished.load() == workers; }, 60000));
        for (auto &t : threads)
            t.join();
        QCoreApplication::processEvents();
        QCOMPARE(wrong.load(), 0);
        for (int w = 0; w < workers; ++w) {
            QCOMPARE(int(seen[w].size()), rounds);
            for (int i = 0; i < rounds; ++i)
                QCOMPARE(seen[w][i], i);
        }
    }

    // A worker already waiting when closing begins is released without its step running, and
    // every later hand-off is refused at once.
    // A step posted for an object runs while the object lives and is dropped once it is gone; a
    // failing posted step is logged and the ones after it still run.
    void stepsPostedForAnObjectGoWithIt() {
        auto kept = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        std::vector<std::string> ran; // touched on this thread only
        std::vector<std::string> logged;
        tlog::setSink([&](tlog::Category, tlog::Level, std::string_view message) { logged.emplace_back(message); });
        // Posted while this thread runs no event loop, so nothing runs before `gone` goes.
        std::thread poster([&, keptObject = kept.get(), goneObject = gone.get()] {
            postStepFor(keptObject, [&] { ran.push_back("kept"); });
            postStepFor(goneObject, [&] { ran.push_back("gone"); });
            postStep([] { throw std::runtime_error("a failing step"); });
            postStepFor(keptObject, [&, keptObject] {
                if (QThread::currentThread() == keptObject->thread())
                    ran.push_back("after the failure");
            });
        });
        poster.join();
        gone.reset();
        QTRY_COMPARE(ran.size(), std::size_t(2));
        QTest::qWait(50);
        tlog::setSink({});
        QCOMPARE(ran, (std::vector<std::string>{"kept", "after the failure"}));
        QCOMPARE(logged, (std::vector<std::string>{"a queued step failed: a failing step"}));
    }

    // runInBackground's work runs on a worker of its own and its result comes back here, unless
    // its guard is gone by then.
    void backgroundResultsComeBackThroughTheSameRoute() {
        auto guard = std::make_unique<QObject>();
        auto goneGuard = std::make_unique<QObject>();
        std::thread::id workedOn;
        std::string result;
        bool goneCalled = false;
        std::atomic<bool> release{false};
        runInBackground(
            guard.get(),
            [&] {
                workedOn = std::this_thread::get_id();
                return std::string("delivered");
            },
            [&](const std::string &r) { result = r; });
        runInBackground(
            goneGuard.get(),
            [&]() -> std::string {
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                throw std::runtime_error("lost");
            },
            [&](const std::string &) { goneCalled = true; });
        goneGuard.reset();
        release.store(true);
        QTRY_COMPARE(result, std::string("delivered"));
        QTRY_COMPARE(backgroundRunsPending(), 0);
        QVERIFY(workedOn != std::this_thread::get_id());
        QVERIFY(!goneCalled);
    }

    void closingRefusesWaitingAndLaterHandOffs() {
        std::atomic<bool> waiting{false};
        std::atomic<bool> refused{false};
        std::atomic<bool> ran{false};
        std::thread worker([&] {
            waiting = true;
            try {
                handOff([&] { ran = true; });
            } catch (const HandoffRefused &) {
                refused = true;
            }
        });
        // This thread serves no events meanwhile, so the step cannot have run yet.
        while (!waiting)
            std::this_thread::yield();
        QThread::msleep(50);
        beginClosing();
        QVERIFY(isClosing());
        QVERIFY(QTest::qWaitFor([&] { return refused.load(); }, 15000));
        worker.join();
        QVERIFY(!ran);

        bool laterRan = false;
        bool laterRefused = false;
        std::thread later([&] {
            try {
                handOff([&] { laterRan = true; });
            } catch (const HandoffRefused &) {
                laterRefused = true;
            }
        });
        later.join(); // refused without waiting for this thread
        QVERIFY(laterRefused);
        QVERIFY(!laterRan);
    }
};

QTEST_MAIN(HandoffTest)
#include "handoff_test.moc"
