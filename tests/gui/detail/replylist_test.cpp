// The reply list's store: a batch leaves the list as the same replies one at a time would,
// in one insertion or one reset, and a row's texts are those it was given.

#include "tests/gui/detail/detailtest.h"

#include "detail/replylist.h"

#include <QSignalSpy>

#include <optional>
#include <vector>

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// A reply numbered `n`: its TTL text is the number, so rows can be told apart.
ReplyRow numbered(int n) {
    return ReplyRow{QDateTime(QDate(2026, 5, 4), QTime(13, 2, 3)), QString::number(n), QStringLiteral("1"),
                    QStringLiteral("52")};
}

// Arrivals from a plan: a number is a listed reply, -1 one that is not listed.
std::vector<std::optional<ReplyRow>> arrivals(int first, int count, const std::vector<int> &unlisted) {
    std::vector<std::optional<ReplyRow>> out;
    for (int i = 0; i < count; ++i) {
        const bool listed = std::find(unlisted.begin(), unlisted.end(), i) == unlisted.end();
        out.push_back(listed ? std::optional<ReplyRow>(numbered(first + i)) : std::nullopt);
    }
    return out;
}

QStringList ttls(const ReplyListModel &model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, ReplyListModel::Ttl)).toString();
    return out;
}

} // namespace

class ReplyListTest : public QObject {
    Q_OBJECT

private slots:
    void batchEqualsOneAtATime_data() {
        QTest::addColumn<int>("before"); // rows already listed
        QTest::addColumn<int>("count");  // arrivals in the batch
        QTest::addColumn<std::vector<int>>("unlisted");
        QTest::addColumn<int>("rowsafter");
        const int full = ReplyListModel::maximumRows;
        QTest::newRow("into an empty list") << 0 << 5 << std::vector<int>{} << 5;
        QTest::newRow("up to the bound and one beyond") << full - 3 << 4 << std::vector<int>{} << full + 1;
        QTest::newRow("past the bound: emptied, then the rest") << full - 3 << 10 << std::vector<int>{} << 6;
        QTest::newRow("an unlisted reply empties a full list") << full + 1 << 3 << std::vector<int>{0} << 2;
        QTest::newRow("unlisted replies alone add nothing") << 10 << 3 << std::vector<int>{0, 1, 2} << 10;
        QTest::newRow("emptied again and again within one batch") << full << 2 * full + 10 << std::vector<int>{7} << 6;
    }

    void batchEqualsOneAtATime() {
        QFETCH(int, before);
        QFETCH(int, count);
        QFETCH(std::vector<int>, unlisted);
        QFETCH(int, rowsafter);
        ReplyListModel batched;
        ReplyListModel single;
        for (ReplyListModel *model : {&batched, &single})
            model->append(arrivals(0, before, {}));
        const std::vector<std::optional<ReplyRow>> batch = arrivals(before, count, unlisted);
        QSignalSpy inserted(&batched, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&batched, &QAbstractItemModel::modelReset);
        batched.append(batch);
        for (const std::optional<ReplyRow> &arrival : batch)
            single.append({arrival});
        QCOMPARE(batched.rowCount(), rowsafter);
        QCOMPARE(ttls(batched), ttls(single));
        // The view hears of the batch once.
        QVERIFY(inserted.size() + reset.size() <= 1);
        if (rowsafter != before)
            QCOMPARE(inserted.size() + reset.size(), 1);
    }

    void rowTextsAndArrival() {
        ReplyListModel model;
        ReplyRow row{QDateTime(QDate(2026, 5, 4), QTime(13, 2, 3)), QStringLiteral("57"), QStringLiteral("31"),
                     QStringLiteral("32")};
        model.append({row});
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.data(model.index(0, 0)).toString(), listedTime(row.arrived));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("57"));
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("31"));
        QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("32"));
        QCOMPARE(model.data(model.index(0, 0), Qt::UserRole).toDateTime(), row.arrived);
        QVERIFY(!model.data(model.index(1, 0)).isValid());
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }
};

int runReplyListTests(int argc, char **argv) {
    ReplyListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "replylist_test.moc"
