#include "tests/gui/detail/detailtest.h"

#include "shell/handoff.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    installHandOff();
    int failed = 0;
    failed += runDetailWindowTests(argc, argv);
    failed += runInfoWindowTests(argc, argv);
    failed += runReplyListTests(argc, argv);
    // Every test waited for the threads it started; a late one is refused, not served.
    beginClosing();
    return failed == 0 ? 0 : 1;
}
