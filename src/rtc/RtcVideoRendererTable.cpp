#include "RtcVideoRendererTable.h"

#include "RtcEngineKit.h"

#include <QMutexLocker>

std::shared_ptr<RtcVideoRenderer> RtcVideoRendererTable::setup(const RtcVideoCanvas &canvas)
{
    std::shared_ptr<RtcVideoRenderer> renderer;
    if (canvas.view)
        renderer = RtcVideoRenderer::attach(canvas.view);
    QList<std::shared_ptr<RtcVideoRenderer>> old;
    {
        QMutexLocker locker(&m_mutex);
        if (const auto previous = m_renderers.take(canvas.uid))
            old.append(previous);
        if (renderer) {
            // One renderer per view: another participant's renderer left in this view would cover the new one
            // (or show its last frame there).
            for (auto it = m_renderers.begin(); it != m_renderers.end();) {
                if (it.value()->view() == canvas.view) {
                    old.append(it.value());
                    it = m_renderers.erase(it);
                } else {
                    ++it;
                }
            }
            m_renderers.insert(canvas.uid, renderer);
        }
    }
    // The old widgets go outside the lock, since destroying a widget runs GUI code; a frame thread may still
    // hold an old renderer for a moment, so its widget is removed now rather than with it.
    for (const auto &previous : std::as_const(old))
        previous->detachView();
    return renderer;
}

void RtcVideoRendererTable::detach(quint64 uid)
{
    RtcVideoCanvas canvas;
    canvas.uid = uid;
    setup(canvas);
}

void RtcVideoRendererTable::clear()
{
    QHash<quint64, std::shared_ptr<RtcVideoRenderer>> old;
    {
        QMutexLocker locker(&m_mutex);
        old.swap(m_renderers);
    }
    for (const auto &renderer : std::as_const(old))
        renderer->detachView();
}

std::shared_ptr<RtcVideoRenderer> RtcVideoRendererTable::renderer(quint64 uid) const
{
    QMutexLocker locker(&m_mutex);
    return m_renderers.value(uid);
}

QList<quint64> RtcVideoRendererTable::uids() const
{
    QMutexLocker locker(&m_mutex);
    return m_renderers.keys();
}
