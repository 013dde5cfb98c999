#pragma once

#include "NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Records the step notifications posted while it lives, as (name, text object) pairs.
class StepRecorder : public QObject
{
public:
    explicit StepRecorder(const QStringList &names)
    {
        for (const QString &name : names)
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification &notification) {
                steps.append({notification.name, notification.object.toString()});
            });
    }
    QList<QPair<QString, QString>> steps;
};
