#include "DeviceSelectorBase.h"

#include "LocalizedFont.h"
#include "LocalizedStrings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {
// The closed pop-up draws its title itself, elided to whole characters in exactly the rect it is drawn in (the
// style's own label would clip it mid-letter), and shows the full name as its tool tip.
class ElidingComboBox : public QComboBox
{
public:
    explicit ElidingComboBox(QWidget *parent) : QComboBox(parent)
    {
        connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
    }

    // Where the title goes, and the title as it is drawn there.
    QRect titleRect() const
    {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        return field.adjusted(kTitleMargin, 0, -kTitleMargin, 0);
    }
    QString shownTitle() const
    {
        QStringList titles;
        for (int i = 0; i < count(); ++i)
            titles.append(itemText(i));
        return DeviceSelectorBase::elidedTitle(currentText(), titles, fontMetrics(), titleRect().width());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.currentText.clear();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawItemText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shownTitle(),
                             QPalette::ButtonText);
    }

private:
    static constexpr int kTitleMargin = 4;
};
} // namespace

namespace {

constexpr double kCornerRadius = 4.0;

void fillWith(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

DeviceSelectorBase::DeviceSelectorBase(QWidget *parent)
    : QWidget(parent), m_textFieldLable(new QLabel(this)), m_viewSplitLine(new QWidget(this)),
      m_popupButtonSelection(new ElidingComboBox(this))
{
    QPalette labelPalette = m_textFieldLable->palette();
    labelPalette.setColor(QPalette::WindowText, labelPalette.color(QPalette::ButtonText));
    m_textFieldLable->setPalette(labelPalette);
    fillWith(m_textFieldLable, labelPalette.color(QPalette::Button));
    m_textFieldLable->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textFieldLable->setFont(
        localizedFont(QStringLiteral("GLOBAL_FONT_14T_NAME"), QStringLiteral("GLOBAL_FONT_14T_SIZE")));
    m_textFieldLable->setAlignment(alignmentFromTextAlignment(0));

    fillWith(m_viewSplitLine, QColor::fromRgbF(1, 1, 1, 0.2f));

    // Borderless: the names sit straight on the translucent strip, with only the pop-up arrows drawn.
    m_popupButtonSelection->setFrame(false);
    m_popupButtonSelection->setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; }"));
    m_popupButtonSelection->setFont(
        localizedFont(QStringLiteral("GLOBAL_FONT_16R_NAME"), QStringLiteral("GLOBAL_FONT_16R_SIZE")));
    // The open list draws its items as a list does, in colours of its own: the style sheet above would otherwise
    // reach the menu-like items and leave the highlighted one white on light grey.
    m_popupButtonSelection->setItemDelegate(new QStyledItemDelegate(m_popupButtonSelection));
    QAbstractItemView *list = m_popupButtonSelection->view();
    QPalette listPalette = list->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    listPalette.setColor(QPalette::Text, QColor(0x1a, 0x1a, 0x1a));
    listPalette.setColor(QPalette::Highlight, QColor(0x1f, 0x5f, 0xae));
    listPalette.setColor(QPalette::HighlightedText, Qt::white);
    list->setPalette(listPalette);
    // The ends of names tell devices apart ("... Camera 1", "... Camera 2").
    list->setTextElideMode(Qt::ElideMiddle);

    layoutSubViews();
}

DeviceSelectorBase::Layout DeviceSelectorBase::layoutFor(QSize size, int labelWidth, int splitLineOffset,
                                                         int popupLeftOffset)
{
    const int centreY = size.height() / 2;
    Layout layout;
    layout.label = QRect(10, centreY - 15, labelWidth, 22);
    layout.splitLine = QRect(splitLineOffset, 0, 1, size.height());
    layout.popup = QRect(popupLeftOffset, centreY - 22, size.width() - 16 - popupLeftOffset, 40);
    return layout;
}

QString DeviceSelectorBase::elidedTitle(const QString &title, const QStringList &titles, const QFontMetrics &metrics,
                                        int width)
{
    const QString atEnd = metrics.elidedText(title, Qt::ElideRight, width);
    if (atEnd == title)
        return title;
    // What stays before the ellipsis: when another title begins with it too, only the cut-off end tells the two
    // apart ("Simulated Came…" reads as either camera).
    qsizetype kept = 0;
    while (kept < atEnd.size() && kept < title.size() && atEnd.at(kept) == title.at(kept))
        ++kept;
    const QStringView start = QStringView(title).first(kept);
    for (const QString &other : titles) {
        if (other != title && other.startsWith(start))
            return metrics.elidedText(title, Qt::ElideMiddle, width);
    }
    return atEnd;
}

QString DeviceSelectorBase::shownTitle() const
{
    return static_cast<const ElidingComboBox *>(m_popupButtonSelection)->shownTitle();
}

QRect DeviceSelectorBase::shownTitleRect() const
{
    return static_cast<const ElidingComboBox *>(m_popupButtonSelection)->titleRect();
}

Qt::Alignment DeviceSelectorBase::alignmentFromTextAlignment(int textAlignment)
{
    switch (textAlignment) {
    case 1:
        return Qt::AlignRight | Qt::AlignVCenter;
    case 2:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case 3:
        return Qt::AlignJustify | Qt::AlignVCenter;
    case 4:
        return Qt::AlignLeading | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

void DeviceSelectorBase::setLabel(const QString &text)
{
    m_textFieldLable->setText(text);
}

void DeviceSelectorBase::setSelections(const QList<RtcDeviceInfo> &records)
{
    const bool hadSelection = m_popupButtonSelection->currentIndex() >= 0;
    const QString keptTitle = getSelectItemTitle();

    // One item per record, same-name devices included (two identical webcams): merging them would hide a
    // device the user may want. Positions and records stay one to one.
    const QSignalBlocker blocker(m_popupButtonSelection);
    m_arraySelections = records;
    m_popupButtonSelection->clear();
    for (const RtcDeviceInfo &record : std::as_const(m_arraySelections)) {
        m_popupButtonSelection->addItem(record.deviceName);
        m_popupButtonSelection->setItemData(m_popupButtonSelection->count() - 1, record.deviceName, Qt::ToolTipRole);
    }

    int index = hadSelection ? m_popupButtonSelection->findText(keptTitle) : -1;
    if (index < 0 && !m_arraySelections.isEmpty())
        index = 0;
    m_popupButtonSelection->setCurrentIndex(index);
    // Signals are blocked: the tool tip follows here.
    m_popupButtonSelection->setToolTip(getSelectItemTitle());
}

QString DeviceSelectorBase::getSelect() const
{
    const int index = m_popupButtonSelection->currentIndex();
    if (index < 0 || index >= m_arraySelections.size())
        return QString();
    return m_arraySelections.at(index).deviceId;
}

QString DeviceSelectorBase::getSelectItemTitle() const
{
    return m_popupButtonSelection->currentIndex() >= 0 ? m_popupButtonSelection->currentText() : QString();
}

void DeviceSelectorBase::setSelectItemByTitle(const QString &title)
{
    m_popupButtonSelection->setCurrentIndex(title.isEmpty() ? -1 : m_popupButtonSelection->findText(title));
}

void DeviceSelectorBase::setEnable(bool enabled)
{
    m_popupButtonSelection->setEnabled(enabled);
}

void DeviceSelectorBase::layoutSubViews()
{
    const Layout layout = layoutFor(size(), localizedInt(QStringLiteral("DEVICE_SELECTOR_LABEL_WIDTH")),
                                    localizedInt(QStringLiteral("DEVICE_SELECTOR_SPLITLINE_OFFSET")),
                                    localizedInt(QStringLiteral("DEVICE_SELECTOR_POPUPBUTTON_LEFT_OFFSET")));
    m_textFieldLable->setGeometry(layout.label);
    m_viewSplitLine->setGeometry(layout.splitLine);
    m_popupButtonSelection->setGeometry(layout.popup);
}

void DeviceSelectorBase::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(strip, QColor::fromRgbF(1, 1, 1, 0.4f));
}

void DeviceSelectorBase::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubViews();
}
