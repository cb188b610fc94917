#pragma once

// The packet-info window: the first 32 bytes of the ICMP message that the detail window in
// use accepted last, in hexadecimal, and its fields as four lines, refreshed every five
// seconds by a thread of its own.

#include "detail/detailthreads.h"
#include "engine/u_header.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class Tinfoform;

// The page behind the link label: the text of RFC 792.
inline constexpr char icmpStandardAddress[] = "https://www.rfc-editor.org/rfc/rfc792.txt";

// What the packet-info window shares with its refresh thread.
struct InfoLink {
    Tinfoform *form = nullptr; // the open window; set and cleared on the user-interface thread
};

// Refreshes the packet-info window at once and then every five seconds.
class Tinfo : public Worker {
public:
    static std::shared_ptr<Tinfo> create(std::shared_ptr<InfoLink> link, UiThread ui);

    std::array<unsigned char, receive_buffer> icmpBytes{}; // the last datagram after its 20-byte IPv4 header
    Tdecordbuf fields;                                     // its described fields

    // Refresh passes whose display step ran (for tests).
    int passes() const { return m_passes.load(); }

private:
    Tinfo(std::shared_ptr<InfoLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->form != nullptr; }

    std::shared_ptr<InfoLink> m_link;
    std::atomic<int> m_passes{0};
};

class Tinfoform : public QDialog {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, which starts the refresh thread; the thread
    // reaches the user-interface thread through `ui`. `centreOver` is the window it opens
    // centred over (the main window).
    Tinfoform(QWidget *owner, UiThread ui, QWidget *centreOver = nullptr);
    ~Tinfoform() override;

    // ---- Controls, by their designer names ----
    QGroupBox *GroupBox1;
    QPlainTextEdit *Memo1; // the hexadecimal dump
    QGroupBox *GroupBox2;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;        // the link
    QPushButton *Button1;  // "Save log"
    QPushButton *closebtn; // "Close"

    // ---- Handlers ----
    void FormCreate();
    void Button1Click();
    void closebtnClick();
    void Label5Click();

    // ---- Steps the refresh thread hands to the user-interface thread ----
    // Copies the detail window's last datagram (from its 21st byte) and its fields.
    void copyLast(std::array<unsigned char, receive_buffer> &icmpBytes, Tdecordbuf &fields) const;
    // Rebuilds the dump and the four field lines.
    void showPacket(const std::array<unsigned char, receive_buffer> &icmpBytes, const Tdecordbuf &fields);

    // The lines of the dump as they stand.
    QStringList memoLines() const;
    // For tests: the refresh thread.
    std::shared_ptr<Tinfo> infoThread() const { return m_infoThread; }

public slots:
    void reject() override; // Esc and the window manager's close: the same as "Close"

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void stopThread();

    UiThread m_ui;
    QPointer<QWidget> m_centreOver;
    std::shared_ptr<InfoLink> m_link;
    std::shared_ptr<Tinfo> m_infoThread;
};

// The packet-info window while it exists.
extern QPointer<Tinfoform> infoform;
