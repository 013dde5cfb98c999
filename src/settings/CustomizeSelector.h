#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"
#include "DeviceSelectorBase.h"

// The settings panel's labelled chooser: the sign-in pop-up's twin with a light field behind the pop-up, a
// left-aligned caption, and an action sent when the user picks an item (not when the program selects one).
class CustomizeSelector : public DeviceSelectorBase
{
    Q_OBJECT
public:
    explicit CustomizeSelector(QWidget *parent = nullptr);

    QWidget *viewSelectionBackground() const { return m_viewSelectionBackground; }
    // The sender is the chooser's pop-up. A target, when given, is not owned.
    void setAction(ControlAction::Function action, QObject *target = nullptr);

    // The selection background's place in a chooser of the given size: behind the whole pop-up and 6 further
    // to the right.
    static QRect selectionBackgroundRect(QSize size, int popupLeftOffset);

protected:
    void layoutSubViews() override;

private:
    QWidget *m_viewSelectionBackground = nullptr;
    ControlAction m_action;
};
