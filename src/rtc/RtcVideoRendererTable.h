#pragma once

// Threads: attach() and detach() are GUI-thread calls (they add and remove widgets); renderer() may be called
// from any thread and hands out a shared pointer that keeps the renderer alive while frames are pushed.

#include "RtcVideoRenderer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <memory>

struct RtcVideoCanvas;

// The renderers of an engine, one per uid (0 is the local user), as the canvases set them up.
class RtcVideoRendererTable
{
public:
    // Replaces the uid's renderer by one drawing into the canvas's view, and removes any other uid's renderer
    // from that view; a canvas without a view only removes the uid's old one. Returns the new renderer, or null.
    std::shared_ptr<RtcVideoRenderer> setup(const RtcVideoCanvas &canvas);
    void detach(quint64 uid);
    void clear();

    std::shared_ptr<RtcVideoRenderer> renderer(quint64 uid) const;
    QList<quint64> uids() const;

private:
    mutable QMutex m_mutex;
    QHash<quint64, std::shared_ptr<RtcVideoRenderer>> m_renderers;
};
