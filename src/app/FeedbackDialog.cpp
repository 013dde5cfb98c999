/*
 * Builds the free-text feedback form and, when OK is pressed, appends the trimmed text as a
 * timestamped entry to the file given at construction, while Cancel closes without writing. The
 * static appendFeedback does the file work on its own, so it can be used without a dialog.
 */
#include "FeedbackDialog.h"

#include "LocalizedStrings.h"
#include "Logging.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

FeedbackDialog::FeedbackDialog(const QString &feedbackPath, QWidget *parent)
    : QDialog(parent), m_feedbackPath(feedbackPath), m_text(new QPlainTextEdit(this))
{
    setWindowTitle(localizedString(QStringLiteral("FEEDBACK_DIALOG_TITLE")));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(localizedString(QStringLiteral("FEEDBACK_DIALOG_PROMPT")), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    layout->addWidget(m_text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Qt's own button texts are English without its translations; ours come from the strings tables.
    buttons->button(QDialogButtonBox::Ok)->setText(localizedString(QStringLiteral("ALERT_BUTTON_OK")));
    buttons->button(QDialogButtonBox::Cancel)->setText(localizedString(QStringLiteral("ALERT_BUTTON_CANCEL")));
    connect(buttons, &QDialogButtonBox::accepted, this, &FeedbackDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FeedbackDialog::reject);
    layout->addWidget(buttons);
    resize(420, 260);
}

void FeedbackDialog::accept()
{
    // Whitespace-only input trims to empty and writes nothing; a failed write is only logged, and
    // the dialog closes either way.
    const QString text = m_text->toPlainText().trimmed();
    if (!text.isEmpty() && !appendFeedback(m_feedbackPath, text))
        qCWarning(lcApp) << "Cannot write feedback to" << m_feedbackPath;
    QDialog::accept();
}

bool FeedbackDialog::appendFeedback(const QString &path, const QString &text)
{
    // Creates any missing parent folders first, since the state folder may not exist yet; if that
    // fails, the open below fails and the entry is dropped.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    // Each entry is a line of three dashes and the UTC time in ISO form, followed by the text,
    // which keeps any newlines of its own.
    const QString entry =
        QStringLiteral("--- %1\n%2\n").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), text);
    return file.write(entry.toUtf8()) >= 0;
}
