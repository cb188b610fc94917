#pragma once

// The About box: the program's picture, name and version, and a product text that the file
// "About.txt" (beside the program, else in the installed data folder) replaces when it holds
// at least one line.

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class Taboutform : public QDialog {
    Q_OBJECT

public:
    // `folder` is where "About.txt" is looked for first: the program's folder, with a trailing
    // "/"; without the file there, the data folders are searched (dataFilePath).
    Taboutform(QWidget *owner, const QString &folder);

    QLabel *Image1;
    QLabel *Label1;
    QPlainTextEdit *Memo1;
    QPushButton *Button1;

    // The lines of "About.txt" read at creation; empty without that file.
    QStringList abouttext;

    // The product text as the box defines it.
    static QString productText();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate(const QString &folder);
    void FormPaint();
};
