// The detail window on a real X screen (Xvfb, 1440 x 900) at the scale factor this process
// runs with (QT_SCALE_FACTOR; ctest runs it at 1, 1.5 and 2): it opens with its frame inside
// the screen's available geometry, and none of its visible controls overlaps another, as it
// opens and when it is made as small as it allows. Screenshots of both go to the artifacts.

#include "tests/gui/detail/detailtest.h"

#include "shell/handoff.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>

#include <vector>

namespace {

// The part of `widget` that can be seen, in the window's coordinates: its rectangle cut by
// every parent's (a control scrolled out of the scroll area's view is not seen); for a label,
// only the extent of its text, which is all it paints.
QRect seenRect(const QWidget *widget, const QWidget *window) {
    QRect rect = widget->rect();
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        const QRect inside = label->contentsRect();
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        rect = QRect(inside.topLeft(), QSize(std::min(textWidth, inside.width()), inside.height()));
    }
    rect.translate(widget->mapTo(window, QPoint(0, 0)));
    for (const QWidget *parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget())
        rect &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    return rect & window->rect();
}

bool related(const QWidget *a, const QWidget *b) {
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

// "a overlaps b" for every pair of visible `controls` of `window` that share more than an
// edge: the design's buttons stand 1 px into each other.
QStringList overlaps(const QWidget *window, const std::vector<const QWidget *> &controls) {
    QStringList found;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget *a = controls[i];
            const QWidget *b = controls[j];
            if (!a->isVisibleTo(window) || !b->isVisibleTo(window) || related(a, b))
                continue;
            const QRect shared = seenRect(a, window) & seenRect(b, window);
            if (shared.width() > 1 && shared.height() > 1)
                found << QStringLiteral("%1 overlaps %2 in %3,%4 %5x%6")
                             .arg(a->objectName().isEmpty() ? QString::fromLatin1(a->metaObject()->className())
                                                            : a->objectName(),
                                  b->objectName().isEmpty() ? QString::fromLatin1(b->metaObject()->className())
                                                            : b->objectName())
                             .arg(shared.x())
                             .arg(shared.y())
                             .arg(shared.width())
                             .arg(shared.height());
        }
    }
    return found;
}

QStringList overlaps(const Tdetailform *form) {
    return overlaps(form, {form->Panel1,
                           form->GroupBox1,
                           form->dom,
                           form->ipaddr,
                           form->location,
                           form->aspeed,
                           form->GroupBox2,
                           form->psize,
                           form->sent,
                           form->received,
                           form->lost,
                           form->Minum,
                           form->Maxum,
                           form->Average,
                           form->Panel2,
                           form->listv1,
                           form->Panel3,
                           form->Button1,
                           form->Button2,
                           form->Button3,
                           form->closebtn,
                           form->graph,
                           form->StatusBar1,
                           form->scroller->verticalScrollBar(),
                           form->scroller->horizontalScrollBar()});
}

QString rectText(const QRect &rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

void screenshot(const QString &name) {
    const QString folder = qEnvironmentVariable("TARNVIK_ARTIFACTS");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    QScreen *screen = QGuiApplication::primaryScreen();
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    screen->grabWindow(0).save(QDir(folder).filePath(QStringLiteral("detail-fit-%1-%2.png").arg(scale, name)));
}

} // namespace

class DetailWindowFitsTheScreen : public QObject {
    Q_OBJECT

private slots:
    // The check itself, on a window of a few controls.
    void overlapCheckSeesOverlapsOnly() {
        QWidget window;
        window.resize(400, 300);
        auto *left = new QPushButton(QStringLiteral("Left"), &window);
        left->setGeometry(10, 10, 90, 25);
        auto *touching = new QPushButton(QStringLiteral("Touching"), &window);
        touching->setGeometry(99, 10, 90, 25); // 1 px into `left`, as the design's buttons
        auto *covering = new QPushButton(QStringLiteral("Covering"), &window);
        covering->setGeometry(150, 20, 90, 25);
        auto *label = new QLabel(QStringLiteral("Short"), &window);
        label->setGeometry(10, 100, 300, 20);
        auto *beside = new QLabel(QStringLiteral("Beside"), &window);
        beside->setGeometry(200, 100, 100, 20); // inside the first label's box, clear of its text
        auto *hidden = new QPushButton(QStringLiteral("Hidden"), &window);
        hidden->setGeometry(10, 10, 90, 25);
        hidden->hide();
        auto *inner = new QWidget(&window);
        inner->setGeometry(0, 200, 100, 50);
        auto *clipped = new QPushButton(QStringLiteral("Clipped"), inner);
        clipped->setGeometry(0, 40, 90, 40); // cut by its parent at y 250
        auto *below = new QPushButton(QStringLiteral("Below"), &window);
        below->setGeometry(0, 252, 90, 25);
        for (QWidget *widget : window.findChildren<QWidget *>())
            widget->setObjectName(widget->property("text").toString());
        inner->setObjectName(QStringLiteral("inner"));
        window.show();
        const QStringList found =
            overlaps(&window, {left, touching, covering, label, beside, hidden, inner, clipped, below});
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().startsWith(QStringLiteral("Touching overlaps Covering")), qPrintable(found.first()));
    }

    void init() {
        // The main window stand-in in the middle of the screen, as the program opens it.
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        m_main.owner.setWindowTitle(QStringLiteral("Tarnvik"));
        m_main.owner.resize(std::min(640, room.width()), std::min(480, room.height()));
        m_main.owner.move(room.center() - m_main.owner.rect().center());
        m_main.owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_main.owner));
    }

    void cleanup() {
        QVERIFY(closeandwait());
        m_main.owner.hide();
    }

    void opensInsideTheScreenWithoutOverlaps() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QTest::qWait(200); // the first paint's check of the frame
        const QRect room = form->screen()->availableGeometry();
        QVERIFY2(
            room.contains(form->frameGeometry()),
            qPrintable(
                QStringLiteral("frame %1 outside the room %2").arg(rectText(form->frameGeometry()), rectText(room))));
        const QStringList found = overlaps(form);
        screenshot(QStringLiteral("open"));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
        // Where the whole window fits, it opens at its full size and nothing scrolls.
        const QSize full = Tdetailform::fullSize();
        if (room.height() >= full.height() + form->frameGeometry().height() - form->height() &&
            room.width() >= full.width()) {
            QCOMPARE(form->size(), full);
            QVERIFY(!form->scroller->verticalScrollBar()->isVisible());
        }
        // Every control keeps its height; what does not fit scrolls.
        QCOMPARE(form->Panel1->height(), 257);
        QCOMPARE(form->Panel3->height(), 29);
        QCOMPARE(form->graph->height(), Tdetailform::graphHeight);
        QVERIFY(form->listv1->height() >= Tdetailform::listMinimumHeight);
        if (form->scroller->widget()->height() > form->scroller->viewport()->height())
            QVERIFY(form->scroller->verticalScrollBar()->isVisible());
    }

    void smallestSizeHasNoOverlaps() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->resize(1, 1); // as small as the window allows
        QTRY_COMPARE_WITH_TIMEOUT(form->size(), form->minimumSizeHint().expandedTo(form->minimumSize()), patience);
        QTest::qWait(200);
        const QRect room = form->screen()->availableGeometry();
        QVERIFY(form->width() <= room.width() && form->height() <= room.height());
        const QStringList found = overlaps(form);
        screenshot(QStringLiteral("smallest"));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
        // The controls are all still there, reached by scrolling.
        QCOMPARE(form->Panel1->height(), 257);
        QCOMPARE(form->graph->height(), Tdetailform::graphHeight);
        QVERIFY(form->scroller->verticalScrollBar()->isVisible());
    }

private:
    MainWindowStandIn m_main;
};

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    installHandOff();
    int failed = 0;
    {
        DetailWindowFitsTheScreen tests;
        failed = QTest::qExec(&tests, argc, argv);
    }
    beginClosing();
    return failed == 0 ? 0 : 1;
}

#include "fit_test.moc"
