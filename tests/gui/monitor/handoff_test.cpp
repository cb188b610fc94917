// The hand-off from a worker thread to the user-interface thread, and its refusal once the
// program closes. Closing cannot be undone, so that case comes last.

#include "monitor/handoff.h"

#include <QApplication>
#include <QTest>
#include <QThread>

#include <atomic>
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
