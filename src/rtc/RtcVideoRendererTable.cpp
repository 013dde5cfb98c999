#include "RtcVideoRendererTable.h"

#include "RtcEngineKit.h"

#include <QMutexLocker>

std::shared_ptr<RtcVideoRenderer> RtcVideoRendererTable::setup(const RtcVideoCanvas &canvas)
{
    std::shared_ptr<RtcVideoRenderer> renderer;
    if (canvas.view)
        renderer = RtcVideoRenderer::attach(canvas.view);
    std::shared_ptr<RtcVideoRenderer> old;
    {
        QMutexLocker locker(&m_mutex);
        old = renderer ? m_renderers.value(canvas.uid) : m_renderers.take(canvas.uid);
        if (renderer)
            m_renderers.insert(canvas.uid, renderer);
    }
    // The old widget goes outside the lock, since destroying a widget runs GUI code; a frame thread may
    // still hold the old renderer for a moment, so its widget is removed now rather than with it.
    if (old)
        old->detachView();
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
