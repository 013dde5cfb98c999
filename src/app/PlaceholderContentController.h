#pragma once

#include "ContentController.h"

#include <QPointer>
#include <QWidget>

// Stands in for the classroom's controller until it exists: an empty view, the links kept and logged, and a
// close that ends the application as the classroom's controller does.
class PlaceholderContentController : public ContentController
{
public:
    PlaceholderContentController();
    ~PlaceholderContentController() override;

    QWidget *view() override;
    void handleUrls(const QStringList &urls) override;
    bool injectWindowShouldClose(QWidget *window) override;

    QStringList receivedUrls() const { return m_receivedUrls; }

private:
    QPointer<QWidget> m_view;
    QStringList m_receivedUrls;
};
