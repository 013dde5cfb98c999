#include "PlaceholderContentController.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QTimer>

PlaceholderContentController::PlaceholderContentController() : m_view(new QWidget) {}

PlaceholderContentController::~PlaceholderContentController()
{
    // Once a window took the view, the window deletes it; until then it is ours.
    if (m_view && !m_view->parent())
        delete m_view;
}

QWidget *PlaceholderContentController::view()
{
    return m_view;
}

void PlaceholderContentController::handleUrls(const QStringList &urls)
{
    m_receivedUrls = urls;
    qCInfo(lcApp).noquote() << "Lesson links received:" << urls.join(QLatin1Char(' '));
}

bool PlaceholderContentController::injectWindowShouldClose(QWidget *)
{
    // Quit from the event loop rather than inside the close request, as the classroom's controller will.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    return false;
}
