/*
 * Runs a private Xvfb for end-to-end tests and acts on its clients through Xlib. VirtualDisplay
 * starts the server with QProcess, reads the display number the server writes to stdout and keeps
 * it as ":N". Its stop sends SIGTERM first, then SIGKILL. X11Desktop opens its own connection to
 * that display and lists a process's viewable top-level windows, with titles and transient owners
 * read from their properties. It also sends those windows what a window manager would: a close
 * request or the input focus. Constructing an X11Desktop installs a process-wide handler that
 * ignores X errors.
 */
#include "X11Desktop.h"

#include "LessonServerProcess.h"

#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start()
{
    // -displayfd 1: the server takes the first free display number and writes it to its standard output.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    endWithParent(m_process);
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Waits for a whole line, 10 s at most in total, and stops early if Xvfb exits before writing
    // one.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    bool isNumber = false;
    // With no line, readLine gives nothing and toInt fails, so a silent or dead server ends in the
    // error branch.
    const int number = QString::fromLatin1(m_process.readLine()).trimmed().toInt(&isNumber);
    if (!isNumber) {
        m_error = QStringLiteral("Xvfb did not report its display number within 10 s");
        // stop ends a server that is still up, and returns at once if it has already exited.
        stop();
        return false;
    }
    m_name = QStringLiteral(":%1").arg(number);
    return true;
}

void VirtualDisplay::stop()
{
    // A process that never started or has already ended needs nothing. So stop may be called more
    // than once, as the destructor does after a failed start.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A server that ignores SIGTERM for 5 s is killed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

namespace {

// Windows come and go while we look at them; Xlib's default handler would end the test at the first BadWindow.
int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

// XOpenDisplay gives null for an unreachable display. isOpen reports this, and the listing and
// sending methods then return empty or false.
X11Desktop::X11Desktop(const QString &displayName) : m_display(XOpenDisplay(displayName.toLatin1().constData()))
{
    // The handler is process-wide, so from here on every Xlib error, on any connection, is ignored
    // rather than ending the process.
    XSetErrorHandler(ignoreXErrors);
}

X11Desktop::~X11Desktop()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QString X11Desktop::textProperty(unsigned long window, const char *property) const
{
    const Atom name = XInternAtom(m_display, property, False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QString text;
    // Up to 1024 32-bit units are read, and a property that is missing or of another type leaves
    // the text empty. For format 8, count is a number of bytes.
    if (XGetWindowProperty(m_display, window, name, 0, 1024, False, utf8, &type, &format, &count, &remaining, &data) ==
            Success &&
        data && type == utf8 && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(count));
    // Xlib may hand back data even when the checks fail, so it is freed whatever the outcome.
    if (data)
        XFree(data);
    return text;
}

unsigned long X11Desktop::cardinalProperty(unsigned long window, const char *property, bool *found) const
{
    const Atom name = XInternAtom(m_display, property, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    unsigned long value = 0;
    *found = XGetWindowProperty(m_display, window, name, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                &remaining, &data) == Success &&
             data && format == 32 && count == 1;
    // Anything other than a single 32-bit item, such as a missing property, leaves found false and
    // the value 0.
    if (*found)
        value = *reinterpret_cast<unsigned long *>(data); // format 32 comes as longs
    if (data)
        XFree(data);
    return value;
}

QList<X11Desktop::Window> X11Desktop::viewableWindowsOf(qint64 pid) const
{
    QList<Window> windows;
    if (!m_display)
        return windows;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    // With no window manager, the top-level windows are the root's direct children.
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // IsViewable needs the window and all its ancestors mapped. A window that vanished in the
        // meantime makes the call fail, and that window is skipped.
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        bool hasPid = false;
        // Checking found as well keeps pid 0 from matching windows without _NET_WM_PID, whose
        // value reads as 0.
        if (cardinalProperty(children[i], "_NET_WM_PID", &hasPid) != static_cast<unsigned long>(pid) || !hasPid)
            continue;
        Window window;
        window.id = children[i];
        window.title = textProperty(children[i], "_NET_WM_NAME");
        ::Window owner = 0;
        // transientFor stays 0 when the window has no WM_TRANSIENT_FOR hint.
        if (XGetTransientForHint(m_display, children[i], &owner))
            window.transientFor = owner;
        windows.append(window);
    }
    if (children)
        XFree(children);
    return windows;
}

bool X11Desktop::sendDeleteWindow(unsigned long window) const
{
    if (!m_display)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    // l[0] names the protocol and l[1] carries its timestamp, as WM_PROTOCOLS messages do.
    event.xclient.data.l[1] = CurrentTime;
    // No event mask: the event goes to the client that made the window, as a window manager's does.
    const bool sent = XSendEvent(m_display, window, False, NoEventMask, &event) != 0;
    // XSync flushes the event and waits until the server has processed it. The result only says
    // the event was sent, not that the client closed anything.
    XSync(m_display, False);
    return sent;
}

bool X11Desktop::setInputFocus(unsigned long window) const
{
    if (!m_display)
        return false;
    // RevertToParent hands focus to the parent if the window later becomes unviewable.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    ::Window focused = 0;
    int revert = 0;
    // Reading focus back after XSync shows whether the server took the request. A refused request
    // is swallowed by the error handler and shows here as another focused window.
    XGetInputFocus(m_display, &focused, &revert);
    return focused == window;
}
