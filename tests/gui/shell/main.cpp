/*
 * Runs both dialog test classes, the second even after failures, and exits 1 if either failed.
 */
#include "tests/gui/shell/dialogtest.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int failed = 0;
    failed += runAddoneTests(argc, argv);
    failed += runAddmoreTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
