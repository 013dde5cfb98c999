/*
 * Keeps crash and feedback records in the user's state folder. startReportingIssues resolves the
 * crash-log path once into a fixed buffer, then installs one handler for five fatal signals and,
 * optionally, a Qt message handler. Each handler builds one line in a stack buffer, appends it
 * with raw open and write, and then passes control to the handler that was there before.
 */
#include "FeedbackService.h"

#include "FeedbackDialog.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Filled before the handlers are installed, so that the handlers only read them.
char g_crashLogPath[4096] = {};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed like kFatalSignals: entry i holds the action in place for kFatalSignals[i] before ours,
// and it is restored when that signal arrives.
struct sigaction g_previousActions[std::size(kFatalSignals)];
QtMessageHandler g_previousMessageHandler = nullptr;

// Async-signal-safe text building: no allocation, no stdio.
class LineBuffer
{
public:
    void append(const char *text)
    {
        // Stops one byte short of the array so the text stays NUL-terminated; anything longer is
        // silently cut.
        while (*text && m_used < sizeof(m_text) - 1)
            m_text[m_used++] = *text++;
    }
    void append(long long number)
    {
        char digits[24];
        int count = 0;
        const bool negative = number < 0;
        // Negating in unsigned arithmetic keeps the lowest long long valid, where -number would
        // overflow.
        unsigned long long value = negative ? 0ULL - static_cast<unsigned long long>(number) : number;
        // Digits come out lowest first and are copied back in reverse, so 305 fills digits with 5,
        // 0, 3 and appends "305"; the do/while writes "0" for zero.
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value && count < int(sizeof(digits)));
        if (negative)
            append("-");
        while (count > 0 && m_used < sizeof(m_text) - 1)
            m_text[m_used++] = digits[--count];
    }
    void appendLine(const char *what, const char *detail, long long number)
    {
        append("valdrin " VALDRIN_VERSION ": ");
        append(what);
        append(detail);
        if (number >= 0)
            append(number);
        append(", pid ");
        append(static_cast<long long>(getpid()));
        append(", time ");
        append(static_cast<long long>(time(nullptr)));
        append("\n");
    }
    void writeTo(const char *path) const
    {
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const char *data = m_text;
        size_t left = m_used;
        // write may take fewer bytes than asked, so this loops over the rest; an error or a zero
        // count stops it and drops the remainder.
        while (left > 0) {
            const ssize_t written = write(fd, data, left);
            if (written <= 0)
                break;
            data += written;
            left -= size_t(written);
        }
        close(fd);
    }

private:
    char m_text[1024] = {};
    size_t m_used = 0;
};

void onFatalSignal(int signalNumber)
{
    LineBuffer line;
    line.appendLine("fatal signal ", "", signalNumber);
    line.writeTo(g_crashLogPath);
    // Hand the signal on to whoever handled it before us (the default action ends the process with a core).
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signalNumber)
            sigaction(signalNumber, &g_previousActions[i], nullptr);
    }
    // The signal stays blocked while this handler runs, so the raised one is delivered after the
    // handler returns, under the restored action.
    raise(signalNumber);
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        QByteArray text = message.toUtf8();
        text.replace('\n', ' ');
        LineBuffer line;
        line.appendLine("fatal error: ", text.constData(), -1);
        line.writeTo(g_crashLogPath);
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

FeedbackService &FeedbackService::shared()
{
    static FeedbackService instance;
    return instance;
}

QString FeedbackService::stateDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, because base-directory paths must be absolute.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/valdrin");
}

QString FeedbackService::crashLogPath()
{
    return stateDirectory() + QStringLiteral("/crash.log");
}

QString FeedbackService::feedbackPath()
{
    return stateDirectory() + QStringLiteral("/feedback.txt");
}

void FeedbackService::sendUsageReport()
{
    qCInfo(lcApp) << "Usage report: nothing is sent; this build keeps no usage data";
}

void FeedbackService::startReportingIssues(bool reportUnhandledIssues)
{
    // The flag is set before the path check, so after a too-long path any later call still does
    // nothing.
    if (m_reporting)
        return;
    m_reporting = true;

    const QByteArray path = QFile::encodeName(crashLogPath());
    // The path plus its terminating NUL must fit the buffer, hence >=; the memcpy below copies
    // that NUL too.
    if (path.size() >= qsizetype(sizeof(g_crashLogPath))) {
        qCWarning(lcApp) << "Crash log path too long; crashes are not logged";
        return;
    }
    QDir().mkpath(QFileInfo(crashLogPath()).absolutePath());
    memcpy(g_crashLogPath, path.constData(), size_t(path.size()) + 1);

    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &action, &g_previousActions[i]);

    if (reportUnhandledIssues)
        g_previousMessageHandler = qInstallMessageHandler(onMessage);
}

QDialog *FeedbackService::showFeedbackDialog(QWidget *parent, int mode)
{
    Q_UNUSED(mode)
    auto *dialog = new FeedbackDialog(feedbackPath(), parent);
    // open() returns at once, and the pointer returned to the caller dangles once the user closes
    // the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}
