/*
 * Checks DeviceSelector and the static helpers of DeviceSelectorBase with Qt Test: the layout
 * arithmetic, filling and refilling from device lists while keeping the choice by title, empty
 * lists, selecting by title, duplicate names, record types other than RtcDeviceInfo, disabling,
 * label alignment and how long titles are cut. The helpers read titles straight from the combo box
 * that popupButtonSelection returns, so the checks see what a user would. Most tests need no
 * visible window; those on geometry resize and show the selector first so its children are laid
 * out.
 */
#include "DeviceSelector.h"
#include "LocalizedStrings.h"

#include <QComboBox>
#include <QLabel>
#include <QtTest>

namespace {

// All cameras here share the same first field, so records differ only by id and name.
RtcDeviceInfo camera(const QString &id, const QString &name)
{
    return RtcDeviceInfo{3, id, name};
}

// Titles in the combo box's order, for comparing whole lists at once.
QStringList items(const DeviceSelector &selector)
{
    QStringList titles;
    for (int i = 0; i < selector.popupButtonSelection()->count(); ++i)
        titles.append(selector.popupButtonSelection()->itemText(i));
    return titles;
}

// Item i must name record i, or the selected position hands back the wrong device.
void verifyOneToOne(const DeviceSelector &selector)
{
    const QList<RtcDeviceInfo> &records = selector.arraySelections();
    // Counts first, so a shorter list fails here instead of reading past the end below.
    QCOMPARE(selector.popupButtonSelection()->count(), records.size());
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(selector.popupButtonSelection()->itemText(i), records.at(i).deviceName);
}

} // namespace

class TestDeviceSelector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void layout();
    void fillsAndRefillsKeepingTheSelection();
    void nothingListed();
    void selectionByTitle_data();
    void selectionByTitle();
    void duplicateTitles_data();
    void duplicateTitles();
    void acceptsAnyRecordWithNameAndId();
    void disablingTouchesOnlyThePopup();
    void labelAlignment_data();
    void labelAlignment();
    void longTitlesKeepWholeCharacters_data();
    void longTitlesKeepWholeCharacters();
    void closedPopupShowsWhatTellsDevicesApart();
};

void TestDeviceSelector::layout()
{
    // With 88, 104 and 112 the label is 88 wide, the split line sits at x 104, one pixel wide and
    // the full 40 high, and the pop-up starts at 112 and spans 172, ending 16 short of the 300
    // edge.
    const auto layout = DeviceSelectorBase::layoutFor(QSize(300, 40), 88, 104, 112);
    QCOMPARE(layout.label, QRect(10, 5, 88, 22));
    QCOMPARE(layout.splitLine, QRect(104, 0, 1, 40));
    QCOMPARE(layout.popup, QRect(112, -2, 172, 40));

    DeviceSelector selector;
    selector.resize(300, 40);
    selector.show();
    // The live children must match layoutFor fed the localized settings, so the widget lays itself
    // out through the same function.
    const auto styled = DeviceSelectorBase::layoutFor(QSize(300, 40), localizedInt("DEVICE_SELECTOR_LABEL_WIDTH"),
                                                      localizedInt("DEVICE_SELECTOR_SPLITLINE_OFFSET"),
                                                      localizedInt("DEVICE_SELECTOR_POPUPBUTTON_LEFT_OFFSET"));
    QCOMPARE(selector.textFieldLable()->geometry(), styled.label);
    QCOMPARE(selector.viewSplitLine()->geometry(), styled.splitLine);
    QCOMPARE(selector.popupButtonSelection()->geometry(), styled.popup);
}

void TestDeviceSelector::fillsAndRefillsKeepingTheSelection()
{
    DeviceSelector selector;
    selector.setSelections(QList{camera("a", "A"), camera("b", "B")});
    QCOMPARE(items(selector), QStringList({"A", "B"}));
    QCOMPARE(selector.getSelectItemTitle(), "A");
    QCOMPARE(selector.getSelect(), "a");

    selector.setSelectItemByTitle("B");
    // Refilling with the same list keeps B rather than falling back to the first.
    selector.setSelections(QList{camera("a", "A"), camera("b", "B")});
    QCOMPARE(items(selector), QStringList({"A", "B"}));
    QCOMPARE(selector.getSelect(), "b");

    // A newly plugged camera joins the list; the choice stays, by title, even when it moved.
    selector.setSelections(QList{camera("e", "E"), camera("a", "A"), camera("b2", "B")});
    QCOMPARE(items(selector), QStringList({"E", "A", "B"}));
    QCOMPARE(selector.getSelectItemTitle(), "B");
    // B moved from position 1 to 2 and its id changed to b2; the title match carries the choice
    // over and getSelect reports the new id.
    QCOMPARE(selector.getSelect(), "b2");

    // The chosen camera is unplugged: the first one listed takes its place.
    selector.setSelections(QList{camera("a", "A"), camera("e", "E")});
    QCOMPARE(items(selector), QStringList({"A", "E"}));
    QCOMPARE(selector.getSelect(), "a");
    // After several refills each item still names its record, so no stale item survives.
    verifyOneToOne(selector);
}

void TestDeviceSelector::nothingListed()
{
    DeviceSelector selector;
    QCOMPARE(selector.getSelect(), QString());
    QCOMPARE(selector.getSelectItemTitle(), QString());

    selector.setSelections(QList{camera("a", "A")});
    selector.setSelections(QList<RtcDeviceInfo>());
    // An empty list removes every item and the choice with them.
    QCOMPARE(selector.popupButtonSelection()->count(), 0);
    QCOMPARE(selector.getSelect(), QString());
    QCOMPARE(selector.getSelectItemTitle(), QString());

    // A device that comes back after an empty list is selected.
    selector.setSelections(QList{camera("a", "A")});
    QCOMPARE(selector.getSelect(), "a");
}

void TestDeviceSelector::selectionByTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("selectedTitle");
    QTest::newRow("listed") << "C"
                            << "c"
                            << "C";
    // Matching is case sensitive, and a title that matches nothing clears the choice rather than
    // leaving A selected.
    QTest::newRow("case differs") << "c"
                                  << ""
                                  << "";
    QTest::newRow("unknown") << "Z"
                             << ""
                             << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestDeviceSelector::selectionByTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, deviceId);
    QFETCH(QString, selectedTitle);

    DeviceSelector selector;
    selector.setSelections(QList{camera("a", "A"), camera("b", "B"), camera("c", "C")});
    selector.setSelectItemByTitle(title);
    QCOMPARE(selector.getSelect(), deviceId);
    QCOMPARE(selector.getSelectItemTitle(), selectedTitle);
}

void TestDeviceSelector::duplicateTitles_data()
{
    QTest::addColumn<QList<RtcDeviceInfo>>("records");
    QTest::newRow("same title twice") << QList{camera("a1", "A"), camera("b", "B"), camera("a2", "A")};
    QTest::newRow("all the same") << QList{camera("1", "USB"), camera("2", "USB"), camera("3", "USB")};
    QTest::newRow("neighbours") << QList{camera("a", "A"), camera("a2", "A"), camera("b", "B")};
}

// Two devices of one name (two identical webcams) are two items: each position hands back its own device.
void TestDeviceSelector::duplicateTitles()
{
    QFETCH(QList<RtcDeviceInfo>, records);

    DeviceSelector selector;
    selector.setSelections(records);
    verifyOneToOne(selector);
    // Duplicates are kept, in order, in the records the selector holds.
    QCOMPARE(selector.arraySelections(), records);
    for (int i = 0; i < records.size(); ++i) {
        // Set by position, so getSelect must follow the current index and not look the title up.
        selector.popupButtonSelection()->setCurrentIndex(i);
        QCOMPARE(selector.getSelect(), records.at(i).deviceId);
    }
    // Selecting by title picks the first device of that title.
    selector.setSelectItemByTitle(records.last().deviceName);
    const auto first = std::find_if(records.cbegin(), records.cend(), [&](const RtcDeviceInfo &record) {
        return record.deviceName == records.last().deviceName;
    });
    QCOMPARE(selector.getSelect(), first->deviceId);
}

void TestDeviceSelector::acceptsAnyRecordWithNameAndId()
{
    // A local type with only deviceId and deviceName, unrelated to RtcDeviceInfo, is still
    // accepted by setSelections.
    struct MirrorChoice
    {
        QString deviceId;
        QString deviceName;
    };
    DeviceSelector selector;
    selector.setSelections(QList<MirrorChoice>{{"0", "Mirrored"}, {"1", "Not mirrored"}});
    selector.setSelectItemByTitle("Not mirrored");
    QCOMPARE(selector.getSelect(), "1");
    verifyOneToOne(selector);
}

void TestDeviceSelector::disablingTouchesOnlyThePopup()
{
    DeviceSelector selector;
    // Only the pop-up is disabled: the label and the selector itself stay enabled, unlike
    // QWidget::setEnabled, which would reach every child.
    selector.setEnable(false);
    QVERIFY(!selector.popupButtonSelection()->isEnabled());
    QVERIFY(selector.textFieldLable()->isEnabled());
    QVERIFY(selector.isEnabled());
    selector.setEnable(true);
    QVERIFY(selector.popupButtonSelection()->isEnabled());
}

void TestDeviceSelector::labelAlignment_data()
{
    QTest::addColumn<int>("textAlignment");
    QTest::addColumn<int>("horizontal");
    QTest::newRow("left") << 0 << int(Qt::AlignLeft);
    QTest::newRow("right") << 1 << int(Qt::AlignRight);
    QTest::newRow("centred") << 2 << int(Qt::AlignHCenter);
    QTest::newRow("justified") << 3 << int(Qt::AlignJustify);
    // Codes 0 to 4 map to Qt flags; any other code, as 9 shows, falls back to left.
    QTest::newRow("natural") << 4 << int(Qt::AlignLeading);
    QTest::newRow("unknown") << 9 << int(Qt::AlignLeft);
}

void TestDeviceSelector::labelAlignment()
{
    QFETCH(int, textAlignment);
    QFETCH(int, horizontal);
    // Only the horizontal bits are compared, so vertical flags the function adds do not matter.
    QCOMPARE(int(DeviceSelectorBase::alignmentFromTextAlignment(textAlignment) & Qt::AlignHorizontal_Mask), horizontal);

    DeviceSelector selector;
    // The label's own alignment must come from the localized setting through the same mapping.
    QCOMPARE(selector.textFieldLable()->alignment(),
             DeviceSelectorBase::alignmentFromTextAlignment(localizedInt("DEVICE_SELECTOR_LABEL_TEXT_ALIGNMENT")));
}

void TestDeviceSelector::longTitlesKeepWholeCharacters_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("room");  // the width: as wide as this text
    QTest::addColumn<QString>("shown"); // a regular expression
    QTest::newRow("fits") << "USB Camera" << QStringList{"USB Camera"} << "USB Camera"
                          << "^USB Camera$";
    // With no other title sharing its start, the title is cut at its end.
    QTest::newRow("alone, cut at its end")
        << "HD Pro Webcam C920" << QStringList{"HD Pro Webcam C920", "Mic"} << "HD Pro Webcam"
        << "^HD Pro .*…$";
    // Both titles share "Simulated Camera " and differ only at the end, so the cut goes in the
    // middle and keeps "a 2".
    QTest::newRow("the end tells it apart")
        << "Simulated Camera 2" << QStringList{"Simulated Camera 1", "Simulated Camera 2"} << "Simulated Cam"
        << "^Sim.*….*a 2$";
    // Cut at its end, "Simulated Camera 2" would read as the other camera cut short.
    QTest::newRow("what stays of its end begins another title")
        << "Simulated Camera 2" << QStringList{"Simulated Camera", "Simulated Camera 2"} << "Simulated Camera"
        << "^Sim.*….*a 2$";
}

// Cut to whole characters with an ellipsis, within the width; in the middle when the end is what tells the listed
// devices apart.
void TestDeviceSelector::longTitlesKeepWholeCharacters()
{
    QFETCH(QString, title);
    QFETCH(QStringList, titles);
    QFETCH(QString, room);
    QFETCH(QString, shown);
    // A fixed family and pixel size keep the widths, and so the cuts, from depending on the
    // application font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(room);
    const QString elided = DeviceSelectorBase::elidedTitle(title, titles, metrics, width);
    QVERIFY2(QRegularExpression(shown).match(elided).hasMatch(), qPrintable(elided));
    QVERIFY(metrics.horizontalAdvance(elided) <= width);
}

// The closed pop-up of the sign-in screen: two cameras of the same model stay told apart, the title fits the place
// it is drawn in, and the full name is the tool tip, of the pop-up and of each listed item.
void TestDeviceSelector::closedPopupShowsWhatTellsDevicesApart()
{
    DeviceSelector selector;
    // Size and show give the pop-up a real width to cut the shown title to.
    selector.resize(300, 40);
    selector.setSelections(QList{camera("s1", "Simulated Camera 1"), camera("s2", "Simulated Camera 2")});
    selector.setSelectItemByTitle("Simulated Camera 2");
    selector.show();
    QComboBox *popup = selector.popupButtonSelection();
    const QString shown = selector.shownTitle();
    // An ellipsis with the ending 2 kept: a cut in the middle, since the other camera shares the
    // start.
    QVERIFY2(shown.contains(u'…') && shown.endsWith(u'2'), qPrintable(shown));
    QVERIFY(popup->fontMetrics().horizontalAdvance(shown) <= selector.shownTitleRect().width());
    QVERIFY(popup->rect().contains(selector.shownTitleRect()));
    QCOMPARE(popup->toolTip(), QStringLiteral("Simulated Camera 2"));
    QCOMPARE(popup->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("Simulated Camera 1"));
    // A single short name replaces both: tool tip and shown title follow, with no ellipsis.
    selector.setSelections(QList{camera("m", "Mic")});
    QCOMPARE(popup->toolTip(), QStringLiteral("Mic"));
    QCOMPARE(selector.shownTitle(), QStringLiteral("Mic"));
}

QTEST_MAIN(TestDeviceSelector)
#include "tst_deviceselector.moc"
