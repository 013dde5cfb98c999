#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

// One category per area, so a developer can turn them on with QT_LOGGING_RULES ("valdrin.service.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcService)
Q_DECLARE_LOGGING_CATEGORY(lcClassroom)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcRtc)
Q_DECLARE_LOGGING_CATEGORY(lcFoundation)

// Collects every message logged while it lives, so tests can read what the system wrote to its log.
// Messages are still passed on to the handler that was installed before. Thread-safe; one at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const;
    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};
