#pragma once

// The mini window: a 33 x 33 square that stays above every other window near the bottom-right
// corner of the screen, without a task-bar entry. It shows the T1BMP picture, follows the mouse
// while the left or middle button is held, hides or shows the main window on a double click and
// offers the main commands on its right-button menu.

#include "shell/stateshade.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;

// The system commands the main window understands, by their numeric values.
namespace syscommand {
inline constexpr int move = 61463;
inline constexpr int minimize = 61472;
inline constexpr int close = 61536;
inline constexpr int restore = 61728;
} // namespace syscommand

// What the mini window asks of the main window.
struct TopformCommands {
    std::function<void()> ping;            // Start
    std::function<void()> stop;            // Stop
    std::function<void()> refreshtrayicon; // the tray icon shows the run state
    std::function<void()> addaddress;
    std::function<void()> addgroup;
    std::function<void()> removeone;
    std::function<void()> clearaddresses;
    std::function<void()> importaddresses;
    std::function<void(int)> sendSysCommand; // handled before it returns
    std::function<void(int)> postSysCommand; // handled later, from the event loop
};

// True after the mini window's double click has hidden the main window, false after it has
// shown it again; it follows only the mini window's own double clicks.
extern bool mainhidden;

class Ttopform : public QWidget {
    Q_OBJECT

public:
    // The square's side in pixels, and its distance from the screen's right and bottom edges.
    static constexpr int side = 33;
    static constexpr int edgeDistance = 150;

    explicit Ttopform(TopformCommands commands);

    QMenu *popmu1;
    QAction *ping, *stop, *N1, *addanaddress1, *addagroup1, *deletelastaddress1, *deletealladdresses1, *N2,
        *importaddressfromfile1, *N3, *exit1;

    void FormCreate();
    void pingClick();
    void stopClick();
    void addanaddress1Click();
    void addagroup1Click();
    void deletelastaddress1Click();
    void deletealladdresses1Click();
    void importaddressfromfile1Click();
    void exit1Click();
    // The right button: the menu at `globalPos`, then the square comes to the front.
    void rightButtonDown(const QPoint &globalPos);
    // The left double click: hides the main window, or shows it again.
    void leftDoubleClick();

    bool hasPicture() const { return !m_picture.isNull(); }

    // The worst state among the hosts, drawn as a small lamp in the square's lower right corner.
    void setShade(StateShade shade);
    StateShade shade() const { return m_shade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TopformCommands m_commands;
    QImage m_picture;
    bool m_dragging = false;
    QPoint m_grab; // where the square was taken, in its own coordinates
    StateShade m_shade = StateShade::green;
};
