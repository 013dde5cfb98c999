#pragma once

#include <QStringList>

class QWidget;

// What the main window asks of the controller of its content: the view it shows, the lesson links that reach
// the application, and the decision whether the window may close. The window takes the view as its central
// widget and owns it from then on; the controller must not delete it after that.
class ContentController
{
public:
    virtual ~ContentController() = default;

    virtual QWidget *view() = 0;
    // The whole list of links, the first of which is a lesson link.
    virtual void handleUrls(const QStringList &urls) = 0;
    // Answers whether the window may close; a controller that answers NO ends the application itself.
    virtual bool injectWindowShouldClose(QWidget *window) = 0;
};
