/*
 * Adds a grey field behind the base chooser's pop-up and forwards each pick the user makes to the
 * stored action; the field's rectangle is recomputed after each base layout.
 */
#include "CustomizeSelector.h"

#include "LocalizedStrings.h"

#include <QComboBox>
#include <QLabel>

CustomizeSelector::CustomizeSelector(QWidget *parent)
    : DeviceSelectorBase(parent), m_viewSelectionBackground(new QWidget(this))
{
    QPalette palette = m_viewSelectionBackground->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.93f, 0.93f, 0.93f));
    m_viewSelectionBackground->setPalette(palette);
    m_viewSelectionBackground->setAutoFillBackground(true);
    // Kept just below the pop-up in stacking order, so the pop-up stays visible on top of it.
    m_viewSelectionBackground->stackUnder(popupButtonSelection());
    textFieldLable()->setAlignment(alignmentFromTextAlignment(0));
    // activated, not currentIndexChanged: only a choice the user makes is an action.
    connect(popupButtonSelection(), &QComboBox::activated, this, [this] { m_action.send(popupButtonSelection()); });
    layoutSubViews();
}

void CustomizeSelector::setAction(ControlAction::Function action, QObject *target)
{
    m_action.set(std::move(action), target);
}

QRect CustomizeSelector::selectionBackgroundRect(QSize size, int popupLeftOffset)
{
    const int centreY = size.height() / 2;
    // A band 40 pixels high starting 22 above the centre; for a size of 300x60 and offset 10,
    // centreY is 30, giving x 10, y 8 and width 280.
    return QRect(popupLeftOffset, centreY - 22, size.width() - 10 - popupLeftOffset, 40);
}

void CustomizeSelector::layoutSubViews()
{
    DeviceSelectorBase::layoutSubViews();
    if (m_viewSelectionBackground)
        m_viewSelectionBackground->setGeometry(
            selectionBackgroundRect(size(), localizedInt(QStringLiteral("DEVICE_SELECTOR_POPUPBUTTON_LEFT_OFFSET"))));
}
