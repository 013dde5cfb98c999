#pragma once

// Owner: the GUI thread. post() may be called from any thread; observers always run on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

struct Notification
{
    QString name;
    QVariant object; // the step notifications carry a text ("success", "failed", "done" or a message)
};

// The default notification centre: named notifications with an object, delivered to every observer of the
// name in the order they registered. A post on the GUI thread is delivered before post() returns, as the
// step sequence expects; a post from another thread is handed to the GUI thread first.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    // The observation ends when the receiver is destroyed or removeObserver() is called.
    void addObserver(QObject *receiver, const QString &name, Handler handler);
    void removeObserver(QObject *receiver);
    void removeObserver(QObject *receiver, const QString &name);

    void post(const QString &name, const QVariant &object = {});

private:
    explicit NotificationCenter(QObject *parent = nullptr);
    void deliver(const Notification &notification);

    struct Observer
    {
        QPointer<QObject> receiver;
        QString name;
        Handler handler;
        quint64 id = 0;
    };
    std::vector<Observer> m_observers;
    quint64 m_nextId = 1;
};
