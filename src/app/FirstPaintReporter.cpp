#include "FirstPaintReporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Where the kernel's start time is unknown, time counts from when the program was loaded.
const QElapsedTimer g_sinceLoad = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();

// Reads the process's start time in clock ticks since boot (field 22 of /proc/self/stat); -1 when unknown.
qint64 processStartTicks()
{
#ifndef Q_OS_LINUX
    return -1;
#endif
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name (field 2) may hold spaces; the fields after it follow its closing parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    constexpr int kStartTimeAfterName = 22 - 3; // fields from 3 on
    if (fields.size() <= kStartTimeAfterName)
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(kStartTimeAfterName).toLongLong(&ok);
    return ok ? ticks : -1;
}

} // namespace

void FirstPaintReporter::installIfRequested(QWidget *window)
{
    if (qEnvironmentVariable("VALDRIN_REPORT_FIRST_PAINT") != QLatin1String("1") || !window)
        return;
    window->installEventFilter(new FirstPaintReporter(window));
}

FirstPaintReporter::FirstPaintReporter(QWidget *window) : QObject(window), m_window(window) {}

qint64 FirstPaintReporter::millisecondsSinceProcessStart()
{
#ifdef CLOCK_BOOTTIME
    // The kernel counts the start time in clock ticks on the boot clock.
    const qint64 startTicks = processStartTicks();
    timespec now = {};
    if (startTicks >= 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        const qint64 ticksPerSecond = sysconf(_SC_CLK_TCK);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - startTicks * 1000 / ticksPerSecond;
    }
#endif
    return g_sinceLoad.elapsed();
}

qint64 FirstPaintReporter::peakResidentKilobytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
#ifdef Q_OS_MACOS
    return usage.ru_maxrss / 1024; // bytes there
#else
    return usage.ru_maxrss; // kilobytes
#endif
}

int FirstPaintReporter::loadedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> libraries;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && line.contains(".so"))
            libraries.insert(line.mid(path));
    }
    return int(libraries.size());
}

bool FirstPaintReporter::takesInput() const
{
    const QList<QLineEdit *> fields = m_window->findChildren<QLineEdit *>();
    return std::any_of(fields.cbegin(), fields.cend(),
                       [](const QLineEdit *field) { return field->isEnabled() && field->isVisible(); });
}

void FirstPaintReporter::watchForInput()
{
    if (m_inputReported)
        return;
    if (!takesInput()) {
        // A field enabled later sends an enabled-change event, seen here.
        for (QLineEdit *field : m_window->findChildren<QLineEdit *>())
            field->installEventFilter(this);
        return;
    }
    m_inputReported = true;
    printf("input-ready-ms %lld\n", static_cast<long long>(millisecondsSinceProcessStart()));
    fflush(stdout);
    QCoreApplication::exit(0);
}

bool FirstPaintReporter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        // Report once the paint has been handled and flushed, then wait for the window to take input.
        QTimer::singleShot(0, this, [this] {
            printf("first-paint-ms %lld\npeak-rss-kb %lld\nlibraries %d\n",
                   static_cast<long long>(millisecondsSinceProcessStart()),
                   static_cast<long long>(peakResidentKilobytes()), loadedLibraries());
            fflush(stdout);
            watchForInput();
        });
    } else if (m_painted && event->type() == QEvent::EnabledChange) {
        watchForInput();
    }
    return QObject::eventFilter(watched, event);
}
