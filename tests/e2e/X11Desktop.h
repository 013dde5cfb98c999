#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

// A private X server for tests: Xvfb picks a free display itself (-displayfd), so parallel tests never collide
// and the caller's own DISPLAY is never used. Stopped by its process id when this object goes away.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // False, with errorString(), when the server did not come up within the bounded wait.
    bool start();
    void stop();
    QString name() const { return m_name; } // ":N"
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_name;
    QString m_error;
};

// What a window manager does to a client, done through Xlib on a display of our own. Window ids are X ids.
class X11Desktop
{
public:
    explicit X11Desktop(const QString &displayName);
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    struct Window
    {
        unsigned long id = 0;
        QString title;
        unsigned long transientFor = 0;
    };
    // The viewable top-level windows whose _NET_WM_PID is pid (there is no window manager, so top-level
    // windows are the root's children).
    QList<Window> viewableWindowsOf(qint64 pid) const;

    // The close button of a window's frame: a WM_DELETE_WINDOW message in WM_PROTOCOLS.
    bool sendDeleteWindow(unsigned long window) const;
    bool setInputFocus(unsigned long window) const;

private:
    QString textProperty(unsigned long window, const char *property) const;
    unsigned long cardinalProperty(unsigned long window, const char *property, bool *found) const;

    struct _XDisplay *m_display = nullptr;
};
