#pragma once

#include <QDialog>

class QPlainTextEdit;

// A free-text feedback form; OK appends the text to a local file.
class FeedbackDialog : public QDialog
{
    Q_OBJECT
public:
    FeedbackDialog(const QString &feedbackPath, QWidget *parent = nullptr);

    QPlainTextEdit *textEdit() const { return m_text; }
    void accept() override;

    // Appends one dated entry; false when the file cannot be written.
    static bool appendFeedback(const QString &path, const QString &text);

private:
    QString m_feedbackPath;
    QPlainTextEdit *m_text = nullptr;
};
