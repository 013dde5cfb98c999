/*
 * Tests mapModel, which turns a QJsonValue into a shared model of the requested class, or into
 * null when the value is not a JSON object. The cases cover several conversions: key renames,
 * numbers into text fields, numeric text into integer fields, and values of the wrong kind being
 * ignored. They also cover nested object fields and lists of element models, and the unset state a
 * model keeps for keys that are absent.
 */
#include "VNReplyModels.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Text that parses to anything other than an object yields an array value, empty when the text is
// not a JSON array.
QJsonValue json(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

} // namespace

class ReplyModelsTest : public QObject
{
    Q_OBJECT

private slots:
    // Renames, numbers into text fields and numeric text into number fields, base fields, unknown keys.
    void fieldsAreFilledByTheirJsonKeys()
    {
        // Numbers become text ("42", "1700000000.5"), and the text "3" becomes the integer 3. A
        // null or boolean leaves a text field null, and unknown keys are ignored.
        const auto access = mapModel<VNClassDataModel>(
            json("{\"uid\": 42, \"other_uid\": \"7\", \"channel_key\": \"k\", \"start_time\": 1700000000.5,"
                 " \"code\": \"3\", \"msg\": \"in data\", \"forceclose\": null, \"unknown\": 1, \"countdown\": true}"));
        QVERIFY(access);
        QCOMPARE(access->uid, QStringLiteral("42"));
        QCOMPARE(access->other_uid, QStringLiteral("7"));
        QCOMPARE(access->channel_key, QStringLiteral("k"));
        QCOMPARE(access->start_time, QStringLiteral("1700000000.5"));
        QCOMPARE(access->code, 3);
        QCOMPARE(access->msg, QStringLiteral("in data"));
        QVERIFY(access->forceclose.isNull()); // JSON null leaves the field unset
        QVERIFY(access->countdown.isNull());  // a boolean is no text
        QVERIFY(access->channel_name.isNull());

        // The key "id" fills ID; a key literally named "ID" is ignored.
        const auto cloud = mapModel<VNCloudConfigData>(json("{\"id\": 9, \"ID\": \"ignored\", \"bucketname\": \"b\"}"));
        QCOMPARE(cloud->ID, QStringLiteral("9"));
        QCOMPARE(cloud->bucketname, QStringLiteral("b"));
    }

    // A nested object by its declared class, with its own rename; lists of element classes, nested twice.
    void nestedObjectsAndLists()
    {
        // In the nested app object "newVer" fills ver, so "1.0" under "ver" is not used; the
        // number 1 becomes "1".
        const auto config = mapModel<VNSetConfigData>(
            json("{\"apiHost\": \"http://h/\", \"app\": {\"newVer\": \"2.0\", \"ver\": \"1.0\", \"update\": 1}}"));
        QVERIFY(config && config->app);
        QCOMPARE(config->app->ver, QStringLiteral("2.0"));
        QCOMPARE(config->app->update, QStringLiteral("1"));

        // The list holds two objects around 5 and null; the first object has no isSelected, and
        // the second has isSelected as the text "1".
        const auto files =
            mapModel<VNClassFilesDataModel>(json("{\"teacher_list\": [{\"id\": \"a\", \"img\": \"i\", \"img_thumb\": "
                                                 "\"t\"}, 5, null, {\"id\": 2, \"isSelected\": \"1\"}],"
                                                 " \"student_list\": []}"));
        QVERIFY(files->teacher_list && files->student_list);
        QCOMPARE(files->teacher_list->size(), 2); // elements that are not objects are skipped
        const auto &first = files->teacher_list->at(0);
        QCOMPARE(first->ID, QStringLiteral("a"));
        QCOMPARE(first->img_thumb, QStringLiteral("t"));
        // Absent integer fields stay 0, and "1" as text converts to 1.
        QCOMPARE(first->isSelected, 0);
        QCOMPARE(first->selectedIndex, 0);
        QCOMPARE(files->teacher_list->at(1)->isSelected, 1);
        QVERIFY(files->student_list->isEmpty());

        const auto customers =
            mapModel<VNCustomerDataModel>(json("{\"customer\": [{\"auto_open\": 1, \"customer_list\": [{\"name\": "
                                               "\"n\", \"webchat\": \"w\"}]}], \"tel\": \"x\"}"));
        QVERIFY(!customers->tel); // a text where a list belongs is ignored
        const auto &teacher = customers->customer->first();
        QVERIFY(teacher->auto_open);
        QCOMPARE(teacher->customer_list->first()->webchat, QStringLiteral("w"));

        // Two levels of lists inside lists; the numeric option_id 3 arrives as "3".
        const auto quest =
            mapModel<VNQuestData>(json("{\"list\": [{\"question_id\": 1, \"options\": [{\"option_id\": 3}]}]}"));
        QCOMPARE(quest->list->first()->options->first()->option_id, QStringLiteral("3"));
    }

    void onlyAnObjectGivesAModel_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // Undefined, null, an array, a string that looks like an object, and a number all give
        // null.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("array") << json("[{}]");
        QTest::newRow("text") << QJsonValue(QStringLiteral("{}"));
        QTest::newRow("number") << QJsonValue(1);
    }
    void onlyAnObjectGivesAModel()
    {
        QFETCH(QJsonValue, value);
        QVERIFY(!mapModel<VNHomeDataModel>(value));
    }

    // An empty object still gives a model, with every field left unset: null list and texts, code
    // 0.
    void anEmptyObjectGivesAnUnsetModel()
    {
        const auto home = mapModel<VNHomeDataModel>(json("{}"));
        QVERIFY(home);
        QVERIFY(!home->list);
        QVERIFY(home->page_next.isNull());
        QCOMPARE(home->code, 0);
        QVERIFY(home->msg.isNull() && home->time.isNull() && home->data.isNull());
    }
};

QTEST_GUILESS_MAIN(ReplyModelsTest)
#include "tst_replymodels.moc"
