#pragma once

#include <QString>

class QDialog;
class QWidget;

// The crash, usage and feedback service, kept on this machine: fatal signals and fatal errors are appended to a
// crash log, no usage report is ever sent, and feedback is written to a local file. Nothing leaves the machine.
// GUI thread, except the signal handler, which uses async-signal-safe calls only.
class FeedbackService
{
public:
    static FeedbackService &shared();

    // $XDG_STATE_HOME/valdrin, else ~/.local/state/valdrin.
    static QString stateDirectory();
    static QString crashLogPath();
    static QString feedbackPath();

    // There is no usage upload; this only says so in the log.
    void sendUsageReport();
    // Installs the crash log for fatal signals and, when asked, for fatal errors (qFatal). Once per process.
    void startReportingIssues(bool reportUnhandledIssues);
    bool isReportingIssues() const { return m_reporting; }

    // Opens the feedback dialog (window-modal on the parent when there is one) and returns it; it deletes itself
    // when closed. Mode 0 is the only mode: a free text.
    QDialog *showFeedbackDialog(QWidget *parent, int mode);

private:
    FeedbackService() = default;
    bool m_reporting = false;
};
