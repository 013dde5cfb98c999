/*
 * Defines one logging category per area, each showing info messages and above by default, and a
 * capture that installs a process-wide message handler for its lifetime. The constructor records
 * the single live capture in a global pointer and the destructor puts the previous handler back.
 * The handler appends each message under both mutexes, then passes it on to the handler that was
 * installed before.
 */
#include "Logging.h"

#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcApp, "valdrin.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcService, "valdrin.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClassroom, "valdrin.classroom", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "valdrin.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRtc, "valdrin.rtc", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFoundation, "valdrin.foundation", QtInfoMsg)

namespace {
LogCapture *g_capture = nullptr;
QMutex g_captureMutex;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    Q_ASSERT(!g_capture);
    g_capture = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    qInstallMessageHandler(m_previous);
    // Clearing the pointer under the same mutex the handler takes means the handler never appends
    // to a capture that is being destroyed.
    g_capture = nullptr;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker lock(&m_mutex);
    for (const QString &message : m_messages) {
        if (message.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&g_captureMutex);
        if (g_capture) {
            QMutexLocker messagesLock(&g_capture->m_mutex);
            g_capture->m_messages.append(message);
            previous = g_capture->m_previous;
        }
    }
    // The previous handler is read under the locks but called after they are released, so no mutex
    // is held while it runs.
    if (previous)
        previous(type, context, message);
}
