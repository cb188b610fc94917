#!/usr/bin/env python3
"""The tree check on a copy of the tree: it passes as the tree is, and fails, naming the file
and line, on each fault planted in the copy (a system call or a Qt file class outside
platform/, a folder including one it may not), while the same text in a comment, a string or
platform/ itself is no fault."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["engine", "platform", "settings", "monitor", "shell", "detail", "probe", "console"]


class CheckTreeTest(unittest.TestCase):
    def setUp(self):
        self.copy = tempfile.mkdtemp(prefix="tarnvik-check-tree-")
        self.addCleanup(shutil.rmtree, self.copy, ignore_errors=True)
        os.makedirs(os.path.join(self.copy, "tools"))
        shutil.copy2(os.path.join(ROOT, "tools", "check-tree.py"), os.path.join(self.copy, "tools"))
        shutil.copy2(os.path.join(ROOT, "README.md"), self.copy)
        for folder in FOLDERS:
            if os.path.isdir(os.path.join(ROOT, folder)):
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(self.copy, folder))

    def check(self):
        result = subprocess.run([sys.executable, os.path.join(self.copy, "tools", "check-tree.py"), "--no-format"],
                                capture_output=True, text=True)
        return result.returncode, result.stdout

    def plant(self, path, text):
        with open(os.path.join(self.copy, path), "w", encoding="utf-8") as file:
            file.write(text)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.check(), (0, "check-tree: layers and format kept\n"))

    def test_planted_faults_are_found(self):
        cases = [
            ("engine/planted.cpp", "void shut(int fd) {\n    ::close(fd);\n}\n",
             "engine/planted.cpp:2: operating-system call close outside platform/"),
            ("detail/planted.cpp", "#include <QSaveFile>\nvoid save() {\n    QSaveFile file(\"x\");\n}\n",
             "detail/planted.cpp:3: Qt's file class QSaveFile outside platform/"),
            ("shell/planted.cpp", "void read() {\n    QFile file(\"x\");\n}\n",
             "shell/planted.cpp:2: Qt's file class QFile outside platform/"),
            ("probe/planted.cpp", "int child() { return ::fork(); }\n",
             "probe/planted.cpp:1: operating-system call fork outside platform/"),
            ("engine/planted.h", "#include <unistd.h>\n", "engine/planted.h:1: system header <unistd.h> outside platform/"),
            ("engine/planted.cpp", '#include "monitor/mainfm.h"\n',
             'engine/planted.cpp:1: engine/ may not include monitor/ ("monitor/mainfm.h")'),
            ("monitor/planted.cpp", "#include <string>\n\nvoid f() {\n    try {\n        g();\n    } catch (...) {\n    }\n}\n",
             "monitor/planted.cpp:6: catch (...) neither logs through tlog, rethrows nor keeps the exception"),
            ("engine/planted.cpp", "void f() {\n    try { g(); } catch (...) { h(); /* tlog::caught later */ }\n}\n",
             "engine/planted.cpp:2: catch (...) neither logs through tlog, rethrows nor keeps the exception"),
            # A block that logs does not cover the silent one after it.
            ("shell/planted.cpp",
             "void f() {\n    try { g(); } catch (...) { tlog::caught(tlog::Category::shell, \"g\"); }\n"
             "    try { g(); } catch (...) { if (x) { y(); } }\n}\n",
             "shell/planted.cpp:3: catch (...) neither logs through tlog, rethrows nor keeps the exception"),
        ]
        for path, text, finding in cases:
            with self.subTest(path=path, finding=finding):
                self.plant(path, text)
                status, out = self.check()
                os.remove(os.path.join(self.copy, path))
                self.assertEqual(status, 1, out)
                self.assertIn(finding, out.splitlines())

    def test_the_same_words_where_they_are_no_call(self):
        cases = [
            ("engine/words.cpp", "// ::close(fd) is for platform/\n/* QSaveFile too */\nint a;\n"),
            ("engine/words.cpp", 'const char *text = "::close(fd) QSaveFile";\n'),
            ("monitor/words.cpp", "std::string name(const QString &p) { return QFile::encodeName(p).toStdString(); }\n"),
            ("detail/words.cpp", "void f(Socket &s) { s.close(); other::close(1); }\n"),
            ("platform/words_linux.cpp", "void shut(int fd) { ::close(fd); QFile f; }\n"),
            ("engine/words.cpp", "void f() {\n    try { g(); } catch (...) {\n        if (x) { y(); }\n"
             "        tlog::caught(tlog::Category::engine, \"g failed\");\n    }\n}\n"),
            ("detail/words.cpp", "void f() {\n    try { g(); } catch (...) {\n        undo();\n        throw;\n    }\n}\n"),
            ("probe/words.cpp", "void f() {\n    try { g(); } catch (const std::exception &) {\n    }\n}\n"),
            ("shell/words.cpp", "void f() {\n    try { g(); } catch (...) {\n        failure = std::current_exception();\n    }\n}\n"),
        ]
        for path, text in cases:
            with self.subTest(path=path, text=text):
                self.plant(path, text)
                status, out = self.check()
                os.remove(os.path.join(self.copy, path))
                self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
