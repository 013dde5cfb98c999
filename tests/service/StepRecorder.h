#pragma once

#include "NotificationCenter.h"
#include "PlatformApi.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Records the step notifications posted while it lives, as (name, text) pairs: "success" for a successful
// outcome, else the failure's message. successes says which were successes, whatever their text.
class StepRecorder : public QObject
{
public:
    explicit StepRecorder(const QStringList &names)
    {
        for (const QString &name : names)
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification &notification) {
                const bool success = StepNotification::isSuccess(notification);
                steps.append(
                    {notification.name, success ? StepNotification::Success : StepNotification::message(notification)});
                successes.append(success);
            });
    }
    QList<QPair<QString, QString>> steps;
    QList<bool> successes;
};
