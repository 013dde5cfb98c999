#pragma once

#include "ReplyValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The one mapper from a reply's JSON object to a model class. Each model class declares its fields once, in a
// static fields() list: the JSON key (the field's name, or its rename) and the member. What a field accepts
// follows from the member's type, so a list's element class is declared once, in the member's type too:
//   QString        a text, or a number in its text form
//   qint64, bool   a number, a numeric text or a boolean, read with the reply-value helpers
//   shared_ptr<M>  a nested object, mapped into M
//   optional<QList<shared_ptr<M>>>  a list, each object in it mapped into M (other elements are skipped)
// A missing key or a JSON null leaves the field as it was; values of other JSON types are ignored.

template <class Model> using ModelField = std::pair<QString, std::function<void(Model &, const QJsonValue &)>>;
template <class Model> using ModelFields = std::vector<ModelField<Model>>;

template <class Model> std::shared_ptr<Model> mapModel(const QJsonValue &value);

namespace ModelMapping {

inline void fill(QString &field, const QJsonValue &value)
{
    if (value.isString() || value.isDouble())
        field = ReplyValues::toText(value);
}

inline void fill(qint64 &field, const QJsonValue &value)
{
    if (value.isString() || value.isDouble() || value.isBool())
        field = ReplyValues::toInt64(value);
}

inline void fill(bool &field, const QJsonValue &value)
{
    if (value.isString() || value.isDouble() || value.isBool())
        field = ReplyValues::toBool(value);
}

template <class Nested> void fill(std::shared_ptr<Nested> &field, const QJsonValue &value)
{
    if (value.isObject())
        field = mapModel<Nested>(value);
}

template <class Element> void fill(std::optional<QList<std::shared_ptr<Element>>> &field, const QJsonValue &value)
{
    if (!value.isArray())
        return;
    QList<std::shared_ptr<Element>> elements;
    for (const QJsonValue &element : value.toArray()) {
        if (auto mapped = mapModel<Element>(element))
            elements.append(std::move(mapped));
    }
    field = std::move(elements);
}

} // namespace ModelMapping

// One field of Model, under the JSON key; the member may belong to a base class of Model.
template <class Model, class Owner, class Type> ModelField<Model> modelField(const char *key, Type Owner::*member)
{
    return {QString::fromLatin1(key),
            [member](Model &model, const QJsonValue &value) { ModelMapping::fill(model.*member, value); }};
}

// A new Model filled from a JSON object; null for an absent value, a JSON null or anything but an object.
template <class Model> std::shared_ptr<Model> mapModel(const QJsonValue &value)
{
    if (!value.isObject())
        return nullptr;
    auto model = std::make_shared<Model>();
    const QJsonObject object = value.toObject();
    for (const auto &[key, fill] : Model::fields()) {
        const QJsonValue field = object.value(key);
        if (!field.isUndefined() && !field.isNull())
            fill(*model, field);
    }
    return model;
}
