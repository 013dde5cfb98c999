#pragma once

// Owner: the GUI thread.

#include "RtcEngineKit.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <concepts>

class QComboBox;
class QFontMetrics;
class QLabel;

// Anything a selector can list: a title ("deviceName") and what to hand back for it ("deviceId").
template <typename T>
concept DeviceRecordLike = requires(const T &item)
{
    {
        item.deviceName
        } -> std::convertible_to<QString>;
    {
        item.deviceId
        } -> std::convertible_to<QString>;
};

// The labelled device pop-up shared by the sign-in screen's DeviceSelector and the settings panel's chooser: a
// translucent white rounded strip with a label, a thin divider and a borderless pop-up of device names. The
// pop-up's items and the kept records always match one to one, so the selected position names its record.
class DeviceSelectorBase : public QWidget
{
    Q_OBJECT
public:
    // Where the parts go in a selector of the given size, from the three style offsets.
    struct Layout
    {
        QRect label;
        QRect splitLine;
        QRect popup;
    };
    static Layout layoutFor(QSize size, int labelWidth, int splitLineOffset, int popupLeftOffset);
    // A title as the closed pop-up shows it in width: whole when it fits, else cut to whole characters with an
    // ellipsis: in the middle when what stays of it cut at its end also begins another title, at the end otherwise.
    static QString elidedTitle(const QString &title, const QStringList &titles, const QFontMetrics &metrics, int width);
    // The alignment a text-alignment number stands for (0 left, 1 right, 2 centred, 3 justified, 4 natural).
    static Qt::Alignment alignmentFromTextAlignment(int textAlignment);

    void setLabel(const QString &text);

    // Replaces the items with one per record, in the given order, devices of the same name included. The
    // selection stays on the same title when it is still listed (the first item of that title); otherwise the
    // first item is selected.
    void setSelections(const QList<RtcDeviceInfo> &records);
    template <DeviceRecordLike T> void setSelections(const QList<T> &items)
    {
        QList<RtcDeviceInfo> records;
        records.reserve(items.size());
        for (const T &item : items)
            records.append(RtcDeviceInfo{-1, QString(item.deviceId), QString(item.deviceName)});
        setSelections(records);
    }

    // The selected record's deviceId; empty when nothing is selected.
    QString getSelect() const;
    // The selected title; empty when nothing is selected.
    QString getSelectItemTitle() const;
    // Selects the item with that title; an unknown or empty title leaves nothing selected, as a pop-up does.
    void setSelectItemByTitle(const QString &title);
    // Enables the pop-up only; the label and divider keep their look.
    void setEnable(bool enabled);
    // The selected title as the closed pop-up draws it, and where (in the pop-up's coordinates); its full text is
    // the pop-up's tool tip.
    QString shownTitle() const;
    QRect shownTitleRect() const;

    QLabel *textFieldLable() const { return m_textFieldLable; }
    QWidget *viewSplitLine() const { return m_viewSplitLine; }
    QComboBox *popupButtonSelection() const { return m_popupButtonSelection; }
    const QList<RtcDeviceInfo> &arraySelections() const { return m_arraySelections; }

protected:
    explicit DeviceSelectorBase(QWidget *parent = nullptr);

    // Places the parts from the style offsets; a derived selector adds its own parts after calling this.
    virtual void layoutSubViews();

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_textFieldLable = nullptr;
    QWidget *m_viewSplitLine = nullptr;
    QComboBox *m_popupButtonSelection = nullptr;
    QList<RtcDeviceInfo> m_arraySelections;
};
